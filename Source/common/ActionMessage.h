#pragma once

#include <juce_events/juce_events.h>

/** The hub's in-process messages, made and read in this one place.

    A message is the text of a juce::ActionBroadcaster: a fixed word, and for some words one space
    and an argument (a product's identifier, a sign-in code or a status code). Senders name the
    kind (ActionMessage::send (broadcaster, ActionMessage::Kind::download, productId)) and
    receivers switch on the kind read back (ActionMessage::read), so looking up a Kind's uses leads
    from every sender to every handler. The words themselves appear nowhere else.

    One rule reads every message: the word is the text up to the first space, compared exactly
    with the words below; the argument is everything after that space, as it is (a product
    identifier may hold spaces). A word that takes no argument must be the whole text. Anything
    else is Kind::unknown, which every receiver ignores. Any thread.
*/
struct ActionMessage
{
    /** What a message asks for or announces. The comment names the word, the broadcaster and
        the argument. */
    enum class Kind
    {
        unknown,          ///< not one of the hub's messages
        login,            ///< "login"; layout; none
        accessGranting,   ///< "accessgranting " + code; the layout's trace of a sign-in code (the
                          ///< window hands the code to MainLayoutComponent::receiveSignInCode)
        refresh,          ///< "refresh"; layout; none
        logout,           ///< "logout"; layout; none
        downloadAll,      ///< "downloadAll"; layout; none
        databaseUpdate,   ///< "databaseupdate", or + " " + the failed refresh's status code; catalogue
        avatarUpdated,    ///< "avatarupdated"; catalogue; none
        download,         ///< "download " + product identifier; product list
        humberger,        ///< "humberger " + product identifier; product list
        downloadProgress, ///< "download_progress"; download; none
        downloadCompleted ///< "download_completed"; download; none
    };

    Kind kind = Kind::unknown;

    /** The product identifier (download, humberger), the sign-in code (accessGranting) or the
        status code in decimal (databaseUpdate after a failure); empty otherwise. */
    juce::String argument;

    /** The product identifier a download or humberger message names. */
    const juce::String& productId() const { return argument; }

    /** For databaseUpdate: true when the refresh succeeded (no status code). */
    bool succeeded() const { return argument.isEmpty(); }

    /** For databaseUpdate: the failed refresh's status code; 0 after a success. */
    int statusCode() const { return argument.getIntValue(); }

    /** The text of a message. A kind that takes an argument always carries its space, also with
        an empty argument ("accessgranting "); databaseUpdate carries one only with a status
        code; the others ignore the argument. Kind::unknown gives empty text. */
    static juce::String make (Kind kind, const juce::String& argument = {});

    /** Reads a text by the one rule above. */
    static ActionMessage read (const juce::String& text);

    /** Sends make (kind, argument) on the broadcaster; delivered later on the message thread. */
    static void send (juce::ActionBroadcaster& broadcaster, Kind kind, const juce::String& argument = {});
};
