/*
 * Derives the user's language from the locale environment variables, trying LC_ALL, LC_MESSAGES
 * and LANG in that order, and reduces it to a language code.
 */
#include "UserLanguage.h"

namespace UserLanguage
{
    juce::String fromLocaleName (const juce::String& localeName)
    {
        // For example "ja_JP.UTF-8@euro" becomes "ja_JP"; C and POSIX mean English.
        const auto code =
            localeName.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
        if (code.isEmpty() || code == "C" || code == "POSIX")
            return "en";
        return code;
    }

    juce::String languageCode (const juce::String& userLanguage)
    {
        // Both "ja_JP" and "ja-JP" give "ja".
        return userLanguage.upToFirstOccurrenceOf ("_", false, false)
            .upToFirstOccurrenceOf ("-", false, false);
    }

    bool isJapanese (const juce::String& userLanguage)
    {
        return languageCode (userLanguage) == "ja";
    }

    juce::String get()
    {
        // The first non-empty variable wins, even when LANG would say otherwise.
        for (const auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
            if (const auto value = juce::SystemStats::getEnvironmentVariable (name, {}); value.isNotEmpty())
                return fromLocaleName (value);

        return "en";
    }
} // namespace UserLanguage
