#pragma once

#include <juce_core/juce_core.h>

/** What a command line handed to the hub says as a sign-in redirect
    ("qmhub://oauth2?code=...&state=..."). Kept apart from the application class so that it can
    be read (and tested) without a window. */
namespace SignInRedirect
{
    struct Redirect
    {
        bool isSignIn = false; ///< begins with "qmhub://oauth2" once surrounding quotes are gone
        juce::String code;     ///< the first "code" parameter, or empty text
        juce::String state;    ///< the first "state" parameter, or empty text
    };

    /** Reads a command line as a sign-in redirect. Any thread. */
    Redirect parse (const juce::String& commandLine);

    /** True when the command line is a "qmhub://" address (surrounding quotes aside): the only
        command line a later launch hands to the running hub. Any thread; no framework state. */
    bool isHandedOver (const juce::String& commandLine);
} // namespace SignInRedirect
