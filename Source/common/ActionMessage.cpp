/*
 * Keeps one table of kinds, words and argument rules, which both make (kind to text) and read
 * (text to kind) search, so both directions spell each word the same way. send only wraps make
 * around an ActionBroadcaster.
 */
#include "ActionMessage.h"

namespace
{
    using Kind = ActionMessage::Kind;

    enum class Argument
    {
        none,     ///< the word alone
        required, ///< the word, a space and the argument (which may be empty)
        optional  ///< the word alone, or the word, a space and a non-empty argument
    };

    struct Word
    {
        Kind kind;
        const char* text;
        Argument argument;
    };

    // Words are compared exactly and case-sensitively, so "downloadAll" and "downloadall" are
    // different texts; each word appears once, and a Kind missing here makes empty text and is
    // never read back.
    constexpr Word words[] = {
        { Kind::login, "login", Argument::none },
        { Kind::accessGranting, "accessgranting", Argument::required },
        { Kind::refresh, "refresh", Argument::none },
        { Kind::logout, "logout", Argument::none },
        { Kind::downloadAll, "downloadAll", Argument::none },
        { Kind::databaseUpdate, "databaseupdate", Argument::optional },
        { Kind::avatarUpdated, "avatarupdated", Argument::none },
        { Kind::download, "download", Argument::required },
        { Kind::humberger, "humberger", Argument::required },
        { Kind::downloadProgress, "download_progress", Argument::none },
        { Kind::downloadCompleted, "download_completed", Argument::none },
    };

    // Linear search over the table; Kind::unknown has no entry, so it yields nullptr and make
    // returns empty text.
    const Word* wordOf (Kind kind)
    {
        for (const auto& word : words)
            if (word.kind == kind)
                return &word;
        return nullptr;
    }
} // namespace

juce::String ActionMessage::make (Kind kind, const juce::String& argument)
{
    const auto* word = wordOf (kind);
    if (word == nullptr)
        return {};

    const juce::String text (word->text);
    switch (word->argument)
    {
        case Argument::required:
            return text + " " + argument;
        case Argument::optional:
            return argument.isEmpty() ? text : text + " " + argument;
        case Argument::none:
            break;
    }
    return text;
}

ActionMessage ActionMessage::read (const juce::String& text)
{
    // Only the first space splits word from argument, so "download My Product" gives the word
    // "download" and the argument "My Product".
    const auto space = text.indexOfChar (' ');
    const auto wordText = space < 0 ? text : text.substring (0, space);

    for (const auto& word : words)
    {
        if (wordText != word.text)
            continue;

        const auto argument = space < 0 ? juce::String() : text.substring (space + 1);
        // Worked cases: "download" alone has no space and fails the required rule; "databaseupdate
        // " has a space but an empty argument and fails the optional rule; "refresh x" fails the
        // none rule. Each of these reads as Kind::unknown.
        const auto fits = word.argument == Argument::required   ? space >= 0
                          : word.argument == Argument::optional ? space < 0 || argument.isNotEmpty()
                                                                : space < 0;
        if (fits)
            return { word.kind, argument };
        // No other entry can share this word, so a failed fit ends the search.
        break;
    }
    return {};
}

void ActionMessage::send (juce::ActionBroadcaster& broadcaster, Kind kind, const juce::String& argument)
{
    broadcaster.sendActionMessage (make (kind, argument));
}
