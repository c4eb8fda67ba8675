#pragma once

#include <juce_core/juce_core.h>

/** The hub's in-process messages: a command word, optionally followed by one space and an
    argument, sent on a juce::ActionBroadcaster and delivered asynchronously on the message
    thread. This file holds the command words and the two ways receivers read a message. */
namespace ActionMessage
{
    // Layout broadcaster
    inline constexpr const char* login = "login";
    inline constexpr const char* accessGranting = "accessgranting";
    inline constexpr const char* refresh = "refresh";
    inline constexpr const char* logout = "logout";
    inline constexpr const char* downloadAll = "downloadAll";
    inline constexpr const char* moveForwardTo = "moveForwardTo";
    inline constexpr const char* moveBackwardTo = "moveBackwardTo";
    inline constexpr const char* moveBackward = "moveBackward";

    // Catalogue broadcaster
    inline constexpr const char* databaseUpdate = "databaseupdate";
    inline constexpr const char* avatarUpdated = "avatarupdated";

    // Product list broadcaster
    inline constexpr const char* download = "download";
    inline constexpr const char* humberger = "humberger";

    // Download broadcaster
    inline constexpr const char* downloadProgress = "download_progress";
    inline constexpr const char* downloadCompleted = "download_completed";

    /** Builds a message: the word alone, or the word, one space and the argument. */
    juce::String make (const juce::String& word, const juce::String& argument);

    /* Both rules split a message at white space, keep a quoted part together as one token and
       drop the empty tokens that runs of white space would otherwise leave, so "download A  B"
       names the product "A B" and "accessgranting " carries an empty code. */

    /** A message as the main layout reads it (layout and catalogue broadcasters). */
    struct LayoutMessage
    {
        juce::StringArray tokens; ///< split at white space, quoted parts kept together
        juce::String command;     ///< token 0, or empty text
        juce::String argument;    ///< token 1, or empty text; further tokens are ignored

        /** Compares the command with a command word, ignoring letter case. */
        bool is (const char* word) const { return command.equalsIgnoreCase (word); }

        /** True when the message carried more than the command word ("databaseupdate 3"). */
        bool hasArgument() const { return tokens.size() >= 2; }
    };

    /** Reads a message by the main layout's rule. Any thread. */
    LayoutMessage parseForLayout (const juce::String& message);

    /** A message as the product list reads it (product list and download broadcasters). */
    struct ProductListMessage
    {
        bool valid = false;    ///< false for a text without any token, which is ignored
        juce::String command;  ///< token 0, compared case-sensitively
        juce::String argument; ///< tokens 1 to the last joined with single spaces (product names)

        bool is (const char* word) const { return valid && command == word; }
    };

    /** Reads a message by the product list's rule. Any thread. */
    ProductListMessage parseForProductList (const juce::String& message);
} // namespace ActionMessage
