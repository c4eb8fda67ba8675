#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

/** The record of every installation, update and removal, by the hub or by sandolo-cli: one line
    to the system log (ident "sandolo", so the journal holds it for the administrator) and the
    same line, after its time, appended to the user's own history file, which "sandolo-cli log"
    prints.

    The history file is $XDG_STATE_HOME/sandolo/history.log (~/.local/state/sandolo/history.log
    without it), private to the user, and kept below maxHistoryBytes by dropping its oldest lines.

    May be called from any thread: each append is one write under a lock on the file, so the hub
    and a command recording at the same time never interleave their lines; a write that could not
    be made whole (a full disk) is cut back, so the file holds whole lines only.
*/
class ChangeLog
{
public:
    /** One change of one product. */
    struct Change
    {
        juce::String productId;     ///< the product's installer identifier
        juce::String versionBefore; ///< empty when it was not installed
        juce::String versionAfter;  ///< empty when it is not installed now
        juce::String result;        ///< "installed", "updated", "removed", "unchanged" or "failed"
        juce::String reason;        ///< why it failed; empty otherwise
    };

    /** The history file is cut back to about half this size when an append would pass it. */
    static constexpr juce::int64 maxHistoryBytes = 256 * 1024;

    /** Writes the change to the system log and the history file. A history file that cannot be
        written is left alone: the change itself has happened, and the system log still has it.
        Any thread. */
    static void record (const Change& change);

    /** The fields of a change as both logs hold them: key=value, a value that is empty written
        as "-", one with spaces, quotes, "=" or a character below quoted, and every character that
        any reader may take for a line break or a terminal control (C0 and C1 controls, DEL,
        U+2028, U+2029, direction controls, U+FEFF) written as \uXXXX, so that text from a
        receipt can never begin a line of its own. Any thread. */
    static juce::String describe (const Change& change, const juce::String& user,
                                  const juce::String& program);

    /** The user's history file (which may not exist yet). Any thread. */
    static juce::File historyFile();

    /** The last `count` lines of the history file, oldest first; empty when there is none.
        Reads only the end of the file (a bounded amount, whatever its size); bytes that are not
        text become U+FFFD and line-breaking characters are escaped as in describe. Any thread. */
    static juce::StringArray recentEntries (int count);

    /** Replaces what receives the system log's lines (the process's syslog) until called again
        with nullptr; tests observe the calls through it. Call before any thread records. */
    static void setSystemLogWriter (std::function<void (const juce::String& line, bool failure)> writer);

private:
    static std::function<void (const juce::String&, bool)>& systemLogWriter();

    /** The platform's half: the signed-in user's name, the system log, and the locked append. */
    static juce::String userName();
    static void writeSystemLog (const juce::String& line, bool failure);
    static void appendToHistory (const juce::File& file, const juce::String& line);
    /** At most maxBytes from the end of the history file (refused when a link or not the
        user's); fromStart tells whether they begin at its start. */
    static std::string readHistoryTail (const juce::File& file, size_t maxBytes, bool& fromStart);
};
