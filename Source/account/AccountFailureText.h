#pragma once

#include "TeskIdAccessor.h"

#include <juce_core/juce_core.h>

/** What the user is told about a failed account request, translated: what happened (no
    connection, the service unavailable, a reply that could not be read, a request that took too
    long, a refused sign-in) and what to do about it. */
namespace AccountFailureText
{
    /** The text for a failed request; empty for errorNone and errorNotSignedIn (a start without
        a stored sign-in is no failure to tell). */
    juce::String describe (const tesk::lumisto::authorizer::LastError& error);

    /** The text for a code alone, when nothing finer is known: "No internet connection
        available", "No valid token found. Please try login again." or "Unknown Error". */
    juce::String describeCode (int code);
} // namespace AccountFailureText
