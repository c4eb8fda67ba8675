#pragma once

#include "CliCommandLine.h"
#include "CliConsole.h"

#include <memory>

class ZylHubDatabase;
class InstalledPackageBase;
class OperationLock;

namespace tesk::lumisto::authorizer
{
    class TeskIdAccessor;
}

/** The commands of sandolo-cli, done with the hub's own parts: the account client and its token
    file, the catalogue and its refresh, the download manager with its installer checks, and the
    installed-package records with CAuth for removal.

    run() is called on a worker thread while the process's main thread runs the message loop:
    the catalogue and the download manager report on the message thread, and what their
    contracts keep on the message thread is handed there and waited for.
*/
class CliCommands
{
public:
    explicit CliCommands (CliConsole& console);
    ~CliCommands();

    /** Does the command; returns its exit code. Worker thread. */
    int run (const CliCommandLine::Invocation& invocation);

    /** True when a product name, as the hub shows it, is what the user typed: the same text in
        any letter case, with or without the leading "TESK ". */
    static bool namesProduct (const juce::String& productName, const juce::String& typed);

private:
    int status (bool json);
    int install (const juce::StringArray& names, bool update);
    int updateAll();
    int uninstall (const juce::StringArray& names);
    int signIn();
    int signOut();

    /** Runs one catalogue refresh and waits for it; returns the account sync's code (0 when the
        account was read). */
    int refresh();

    /** The exit code, and an error line, for a failed account sync. */
    int reportSyncFailure (int syncCode);

    /** Downloads the entry's published installer and runs it, like the hub's download button. */
    int downloadAndInstall (int index);

    /** Takes the lock that lets one client at a time change what is installed, for the named
        product: at once when free; otherwise, after a line saying so, once the other client is
        done, or with --no-wait not at all. exitSuccess once held, exitBusy, or exitFailure when
        the lock cannot be used. */
    int takeOperationLock (OperationLock& lock, const juce::String& productName);

    int entryNamed (const juce::String& typed) const;
    bool isProductName (const juce::String& typed) const;

    class Downloader;

    CliConsole& console;
    ZylHubDatabase& catalogue;
    tesk::lumisto::authorizer::TeskIdAccessor& accessor;
    std::unique_ptr<Downloader> downloader;
    bool noWait = false; // --no-wait: busy instead of waiting for another client
};
