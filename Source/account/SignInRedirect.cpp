/*
 * Recognises a command line that carries a hub address, and reads the code and state parameters
 * from a sign-in redirect, leaving them empty when absent.
 */
#include "SignInRedirect.h"

namespace SignInRedirect
{
    namespace
    {
        const juce::String redirectPrefix ("qmhub://oauth2");
    }

    bool isHandedOver (const juce::String& commandLine)
    {
        return commandLine.trimCharactersAtStart ("\"").startsWith ("qmhub://");
    }

    Redirect parse (const juce::String& commandLine)
    {
        Redirect result;
        const auto trimmed = commandLine.trimCharactersAtStart ("\"").trimCharactersAtEnd ("\"");
        if (! trimmed.startsWith (redirectPrefix))
            return result;

        result.isSignIn = true;
        const juce::URL url (trimmed);
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();

        if (auto index = names.indexOf ("code"); index >= 0)
            result.code = values[index];
        if (auto index = names.indexOf ("state"); index >= 0)
            result.state = values[index];

        return result;
    }
} // namespace SignInRedirect
