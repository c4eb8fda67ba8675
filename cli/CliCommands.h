#pragma once

#include "CliCommandLine.h"
#include "CliConsole.h"
#include "CliResult.h"
#include "SignInRedirect.h"

#include <memory>

class ZylHubDatabase;

class InstalledPackageBase;
class ProductOperation;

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

    /** What the command did, for its --json document (the exit code and error are the
        caller's to fill in). Worker thread, after run(). */
    const CliResult& getResult() const { return result; }

    /** True when a product name, as the hub shows it, is what the user typed: the same text in
        any letter case, with or without the leading "TESK ". */
    static bool namesProduct (const juce::String& productName, const juce::String& typed);

private:
    int status();
    int install (const juce::StringArray& names, bool update);
    int updateAll();
    int uninstall (const juce::StringArray& names);

    int signIn (bool noBrowser, const juce::File& redirectFile);
    int signOut();

    /** Waits for the browser's redirect on the user's channel (the hub's own way in); returns
        the exit code and, on success, the redirect. */
    int redirectFromBrowser (SignInRedirect::Redirect& redirect);

    /** Reads the redirect the user pastes on standard input, or that a script writes to the
        file; returns the exit code and, on success, the redirect. */
    int redirectTyped (const juce::File& redirectFile, SignInRedirect::Redirect& redirect);

    /** The record of a catalogue entry in the result, added as "unchanged", with the installed
        version the operation's record gives (none: not installed). */
    CliResult::Product& resultFor (int index, const InstalledPackageBase* record);

    /** Runs one catalogue refresh and waits for it; returns the account sync's code (0 when the
        account was read). */
    int refresh();

    /** The exit code, and an error line, for a failed account sync. */
    int reportSyncFailure (int syncCode);

    /** After a refresh: when the update feed could not be read, says so and returns the exit
        code (no connection, or the server answered unusably); exitSuccess otherwise. */
    int reportFeedFailure();

    /** Downloads the entry's published installer and runs it, like the hub's download button,
        within the begun operation; with --dry-run only says what it would download. */
    int downloadAndInstall (int index, ProductOperation& operation);

    /** Begins the product's operation: at once when no other client is at work; otherwise,
        after a line saying so, once the other client is done, or with --no-wait not at all.
        exitSuccess once begun, exitBusy, or exitFailure when the lock cannot be used. */
    int beginOperation (ProductOperation& operation, const juce::String& productName);

    int entryNamed (const juce::String& typed) const;
    bool isProductName (const juce::String& typed) const;

    class Downloader;

    CliConsole& console;
    CliResult result;
    bool dryRun = false;
    ZylHubDatabase& catalogue;
    tesk::lumisto::authorizer::TeskIdAccessor& accessor;
    std::unique_ptr<Downloader> downloader;
    bool noWait = false; // --no-wait: busy instead of waiting for another client
    bool yes = false;    // --yes: removals are not confirmed on a terminal
};
