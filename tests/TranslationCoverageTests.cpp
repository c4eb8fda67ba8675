// Every text the hub shows has a Japanese entry: the sources are read for the texts they pass to
// juce::translate, and for texts handed to a visible place without it.

#include "Main.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
    const char* const literalSequence = R"(((?:"(?:[^"\\]|\\.)*"\s*)+))";

    /** The text of a sequence of adjacent C++ string literals, escapes read. */
    juce::String joinLiterals (const std::string& sequence)
    {
        static const std::regex literal (R"re("((?:[^"\\]|\\.)*)")re");
        std::string joined;

        for (std::sregex_iterator it (sequence.begin(), sequence.end(), literal), end; it != end; ++it)
        {
            const auto body = (*it)[1].str();
            for (size_t i = 0; i < body.size(); ++i)
            {
                if (body[i] == '\\' && i + 1 < body.size())
                {
                    ++i;
                    joined += body[i] == 'n' ? '\n' : body[i];
                }
                else
                {
                    joined += body[i];
                }
            }
        }

        return juce::String::fromUTF8 (joined.c_str());
    }

    struct SourceFile
    {
        juce::String path;
        std::string text;
    };

    std::vector<SourceFile> hubSources (const juce::StringArray& folders)
    {
        std::vector<SourceFile> files;
        for (const auto& folder : folders)
            for (const auto& file : TestSupport::sourceDir().getChildFile (folder).findChildFiles (
                     juce::File::findFiles, true, "*.cpp;*.h"))
                files.push_back ({ file.getRelativePathFrom (TestSupport::sourceDir()),
                                   file.loadFileAsString().toStdString() });
        return files;
    }

    /** The texts a file passes to juce::translate (or TRANS): literals, or constants of the same
        file defined as literals. A call whose text cannot be read that way is reported. */
    juce::StringArray translatedTexts (const SourceFile& file, juce::StringArray& unreadable)
    {
        static const std::regex call (R"((?:juce::translate|TRANS)\s*\(\s*)" + std::string (literalSequence) +
                                      R"(\))");
        static const std::regex byName (R"((?:juce::translate|TRANS)\s*\(\s*([A-Za-z_]\w*)\s*\))");
        juce::StringArray texts;

        for (std::sregex_iterator it (file.text.begin(), file.text.end(), call), end; it != end; ++it)
            texts.add (joinLiterals ((*it)[1].str()));

        for (std::sregex_iterator it (file.text.begin(), file.text.end(), byName), end; it != end; ++it)
        {
            const auto name = (*it)[1].str();
            const std::regex definition ("\\b" + name + R"(\s*=\s*)" + literalSequence + ";");
            std::smatch found;

            if (std::regex_search (file.text, found, definition))
                texts.add (joinLiterals (found[1].str()));
            else
                unreadable.add (file.path + ": translate (" + juce::String (name) + ")");
        }

        return texts;
    }
} // namespace

TEST (Translation, EveryTextTheSourcesTranslateHasAJapaneseEntry)
{
    Zyl_HubApplication::installTranslation ("ja");
    const auto* mappings = juce::LocalisedStrings::getCurrentMappings();
    ASSERT_NE (mappings, nullptr);
    const auto japanese = mappings->getMappings();

    juce::StringArray missing, unreadable, all;

    for (const auto& file : hubSources ({ "Source", "src" }))
        for (const auto& text : translatedTexts (file, unreadable))
        {
            all.addIfNotAlreadyThere (text);
            if (! japanese.containsKey (text) || japanese[text].trim().isEmpty())
                missing.addIfNotAlreadyThere (file.path + ": \"" + text + "\"");
        }

    juce::LocalisedStrings::setCurrentMappings (nullptr);

    EXPECT_TRUE (missing.isEmpty()) << "no Japanese entry for:\n" << missing.joinIntoString ("\n");
    EXPECT_TRUE (unreadable.isEmpty()) << unreadable.joinIntoString ("\n");

    // The scan finds the texts: the ones every page shows among them.
    for (const char* text : { "Login at TESK ID", "Try Demo", "Refresh", "Logout", "Uninstall", "Error",
                              "Unknown Error", "New Version Available", "Demo ", "Open Browser",
                              "No internet connection available", "Download all updates" })
        EXPECT_TRUE (all.contains (text)) << text;
}

TEST (Translation, NoVisibleTextBypassesTheTranslation)
{
    // The places a text becomes visible: labels, buttons, menu items, drawn texts, titles read
    // out to assistive technology, the busy overlay, the sign-in page's message and the boxes.
    static const std::regex visibleCall (
        R"(\b(setText|setButtonText|addItem|addSectionHeader|drawText|drawFittedText|drawMultiLineText|setTitle|setTooltip|setActivity|setMessage|showError|showMessageBoxAsync)\s*\()");
    static const std::regex translated (R"((?:juce::translate|TRANS)\s*\(\s*)" +
                                        std::string (literalSequence) + R"(\))");
    static const std::regex literal (R"re("((?:[^"\\]|\\.)*)")re");

    juce::StringArray bare;

    for (const auto& file : hubSources ({ "Source/pages", "Source/app", "Source/downloads", "Source/look" }))
    {
        for (std::sregex_iterator it (file.text.begin(), file.text.end(), visibleCall), end; it != end; ++it)
        {
            // The call's arguments, up to its closing parenthesis (strings cannot hold one here
            // without a translate around them, which the check then takes out first).
            auto position = (size_t)(it->position() + it->length());
            int depth = 1;
            const auto start = position;
            for (; position < file.text.size() && depth > 0; ++position)
                depth += file.text[position] == '(' ? 1 : file.text[position] == ')' ? -1 : 0;

            const auto arguments =
                std::regex_replace (file.text.substr (start, position - start), translated, "T");

            // A placeholder without letters ("----") and the "%s" of a translated pattern are no words.
            static const std::regex word ("[A-Za-z]{2,}");
            for (std::sregex_iterator lit (arguments.begin(), arguments.end(), literal), none; lit != none;
                 ++lit)
                if (std::regex_search ((*lit)[1].str(), word))
                    bare.add (file.path + ": " + juce::String ((*it)[1].str()) + " (" + (*lit)[0].str() +
                              ")");
        }
    }

    EXPECT_TRUE (bare.isEmpty()) << "shown without translation:\n" << bare.joinIntoString ("\n");
}
