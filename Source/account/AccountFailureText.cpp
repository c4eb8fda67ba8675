/*
 * Turns account sign-in failures into translated text for the user. describe picks a message from
 * the failure's kind and, where the kind has none of its own, falls back to describeCode on the
 * failure's numeric code. An empty string means there is nothing to show.
 */
#include "AccountFailureText.h"

namespace AccountFailureText
{
    using namespace tesk::lumisto::authorizer;

    // Any code other than the three listed gives an empty string.
    juce::String describeCode (int code)
    {
        switch (code)
        {
            case errorNoConnection:
                return juce::translate ("No internet connection available");
            case errorTokenInvalid:
                return juce::translate ("No valid token found. Please try login again.");
            case errorOther:
                return juce::translate ("Unknown Error");
            default:
                return {};
        }
    }

    juce::String describe (const LastError& error)
    {
        switch (error.kind)
        {
            case FailureKind::noConnection:
                return juce::translate ("No internet connection available");
            case FailureKind::notConnected:
                return juce::translate ("TESK ID cannot be reached. Please check your Internet connection "
                                        "and try again.");
            case FailureKind::connectionLost:
                return juce::translate ("The connection to TESK ID was interrupted. Please try again.");
            case FailureKind::timedOut:
                return juce::translate ("TESK ID took too long to answer. Please try again later.");
            case FailureKind::unavailable:
                return juce::translate ("TESK ID is not available at the moment. Please try again later.");
            case FailureKind::unreadable:
                return juce::translate ("The reply of TESK ID could not be read. Please try again later.");
            case FailureKind::tokenInvalid:
                return juce::translate ("No valid token found. Please try login again.");
            case FailureKind::notSignedIn:
                // Not being signed in is not shown as an error, so no text.
                return {};
            // These kinds carry no message of their own, so the code decides: refused with
            // errorOther gives "Unknown Error".
            case FailureKind::refused:
            case FailureKind::none:
                break;
        }

        // Reached for refused and none, after the switch breaks.
        return describeCode (error.code);
    }
} // namespace AccountFailureText
