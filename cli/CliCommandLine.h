#pragma once

#include <juce_core/juce_core.h>

/** What sandolo-cli was asked to do, read from its arguments, and the exit codes it answers with.
    Plain text work; no framework state. */
namespace CliCommandLine
{
    /** Exit codes, documented in the help text; scripts rely on them. */
    enum ExitCode
    {
        exitSuccess = 0,
        exitFailure = 1,            ///< anything not listed below
        exitUsage = 2,              ///< the arguments are not understood
        exitNotSignedIn = 3,        ///< no session, or TESK ID no longer accepts it
        exitNoConnection = 4,       ///< the TESK services cannot be reached
        exitDownloadFailed = 5,     ///< a download, its checks or its installer failed
        exitRightsRefused = 6,      ///< the administrator password was refused or cancelled
        exitUnknownProduct = 7,     ///< a NAME that is not a TESK product (or not offered to the account)
        exitHubRunning = 8,         ///< sign-in while the hub's window runs
        exitCannotAsk = 9,          ///< nothing can ask for the administrator password (no polkit, no agent)
        exitAccountUnreadable = 10, ///< TESK ID was reached, but the account could not be read (an error
                                    ///< status, an unreadable reply): what it owns is unknown; or the
                                    ///< update server was, but its feed could not be read
        exitBusy = 11               ///< --no-wait, and another Sandolo client is installing, updating or
                                    ///< removing a product
    };

    enum class Command
    {
        help,
        version,
        status,
        install,
        update,
        uninstall,
        signIn,
        signOut,
        log,
        bashCompletion
    };

    /** How much sandolo-cli writes besides its results and errors. */
    enum class Verbosity
    {
        quiet,   ///< -q: errors only
        normal,  ///< results and progress
        verbose, ///< -v: also what is done on the way (addresses, folders, files)
    };

    struct Invocation
    {
        Command command = Command::help;
        juce::String commandWord; ///< the command as typed ("sign-in"); empty when none was
        juce::StringArray names;  ///< the product names given, in order
        bool json = false;        ///< --json: one JSON document on standard output
        bool all = false;         ///< update --all
        bool noWait = false;      ///< install, update, uninstall --no-wait: busy instead of waiting
        bool dryRun = false;      ///< install/update/uninstall --dry-run: say what, change nothing
        bool yes = false;         ///< --yes: uninstall removes without asking, even on a terminal
        bool noBrowser = false;   ///< sign-in --no-browser: the address is pasted on standard input
        juce::File redirectFile;  ///< sign-in --redirect-file F: the address is read from F
        juce::Time since;         ///< log --since TIME: only the entries from then on; 0 for all
        Verbosity verbosity = Verbosity::normal;
        juce::String error; ///< not empty when the arguments are wrong
    };

    /** The command's name as the JSON documents carry it ("sign-in"). */
    juce::String nameOf (Command command);

    /** Reads the arguments (without the program name). When they are wrong, `json` still says
        whether --json was among them, so that the error can be answered as a JSON document. */
    Invocation parse (const juce::StringArray& arguments);

    /** The text of "sandolo-cli --help". */
    juce::String helpText();

    /** The bash completion script ("sandolo-cli --bash-completion"), made from the same table of
        commands and options the parser reads, with the product names given (as "corvina",
        without "TESK ") offered where a command takes names. */
    juce::String bashCompletion (const juce::StringArray& productNames);

    /** A --since value: an ISO 8601 date ("2026-12-01", midnight local time) or time
        ("2026-12-01T08:00:00Z", "2026-12-01T08:00:00+09:00"); false when it is neither. */
    bool parseSince (const juce::String& text, juce::Time& result);
} // namespace CliCommandLine
