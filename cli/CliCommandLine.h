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
                                    ///< status, an unreadable reply): what it owns is unknown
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
        log
    };

    struct Invocation
    {
        Command command = Command::help;
        juce::StringArray names; ///< the product names given, in order
        bool json = false;       ///< status --json
        bool all = false;        ///< update --all
        bool noWait = false;     ///< install, update, uninstall --no-wait: busy instead of waiting
        juce::String error;      ///< not empty when the arguments are wrong
    };

    /** Reads the arguments (without the program name). */
    Invocation parse (const juce::StringArray& arguments);

    /** The text of "sandolo-cli --help". */
    juce::String helpText();
} // namespace CliCommandLine
