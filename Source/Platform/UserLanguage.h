#pragma once

#include <juce_core/juce_core.h>

/** The language the user runs the desktop in, as an ISO 639 code possibly followed by a region
    ("ja", "ja_JP", "en_GB").

    On Linux the framework's own answer is the locale's language name ("Japanese"), so the hub
    reads the locale variables itself, in the order the C library does for messages: LC_ALL,
    LC_MESSAGES, then LANG. "C", "POSIX" or nothing at all give "en". Any thread.
*/
namespace UserLanguage
{
    juce::String get();

    /** The ISO 639 language code of a user language: "ja_JP" and "ja" give "ja". The translation,
        its typeface and the feed's descriptions are all chosen by this code. */
    juce::String languageCode (const juce::String& userLanguage);

    /** True when the user language selects the Japanese interface: its translation and typeface. */
    bool isJapanese (const juce::String& userLanguage);

    /** The code of a locale name: "ja_JP.UTF-8@x" gives "ja_JP"; "C" and "POSIX" give "en". */
    juce::String fromLocaleName (const juce::String& localeName);
} // namespace UserLanguage
