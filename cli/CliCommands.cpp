#include "CliCommands.h"

#include "ActionMessage.h"
#include "BoundedParse.h"
#include "CAuth.h"
#include "CDataSource.h"
#include "ChangeLog.h"
#include "CliStatusReport.h"
#include "DeploymentSettings.h"
#include "DesktopLauncher.h"
#include "InstalledPackageBase.h"
#include "InstalledPackageCreator.h"
#include "OwnedFiles.h"
#include "MachineSettings.h"
#include "ProductOperation.h"
#include "ReceiptPathRules.h"
#include "SignInRedirect.h"
#include "SingleInstance.h"
#include "TeskIdAccessor.h"
#include "ZylHubDatabase.h"
#include "ZylHubDownloader.h"
#include "ZylHubFilePath.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <thread>

using namespace CliCommandLine;
using tesk::lumisto::authorizer::TeskIdAccessor;
namespace account = tesk::lumisto::authorizer;

namespace
{
    constexpr int refreshTimeoutMs = 180000;
    constexpr int signInTimeoutMs = 5 * 60 * 1000;
    constexpr int pollMs = 100;

    /** Runs the function on the message thread and waits for it to return. */
    template <typename Function>
    void onMessageThread (Function&& function)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            function();
            return;
        }

        juce::WaitableEvent done;
        juce::MessageManager::callAsync (
            [&]
            {
                function();
                done.signal();
            });
        done.wait();
    }

    juce::String text (const std::string& utf8)
    {
        return juce::String::fromUTF8 (utf8.c_str());
    }

    /** The longest sign-in address file read: an address is a few hundred bytes. */
    constexpr size_t maxRedirectFileBytes = 64 * 1024;

    enum class RedirectFileState
    {
        absent, ///< no such file (yet)
        read,   ///< read whole
        refused ///< not a regular file of the user's, or too long
    };

    /** Reads the file a sign-in address is written to: only a regular file of the user's (not a
        link, a FIFO or a device, which could hold the command for ever), opened without waiting
        and read up to a bound. */
    RedirectFileState readRedirectFile (const juce::File& file, juce::String& text)
    {
        text = {};
        const auto folder =
            OwnedFiles::openFolder (file.getParentDirectory(), OwnedFiles::FolderRule::anyFolder);
        if (! folder.isValid())
            return RedirectFileState::absent;
        const auto fd =
            OwnedFiles::openFileIn (folder.get(), file.getFileName().toStdString(), O_RDONLY | O_NONBLOCK);
        if (! fd.isValid())
            return errno == ENOENT ? RedirectFileState::absent : RedirectFileState::refused;

        std::string bytes;
        if (! OwnedFiles::readAll (fd.get(), bytes, maxRedirectFileBytes))
            return RedirectFileState::refused;
        text = BoundedParse::textFromUTF8 (bytes.data(), bytes.size());
        return RedirectFileState::read;
    }

    /** On a terminal and without --yes, asks once whether to remove the installed ones of these
        products; true to go on. */
    bool confirmRemoval (CliConsole& console, bool yes,
                         const std::vector<const ZylHubDatabase::ProductRow*>& rows)
    {
        if (yes)
            return true;

        juce::StringArray installed;
        for (const auto* row : rows)
            if (auto record = InstalledPackageCreator::create (row->installerId);
                record != nullptr && record->mInstalled)
                installed.add (text (row->name) + " " + record->mVersion);
        return installed.isEmpty() || console.confirm ("Uninstall " + installed.joinIntoString (", ") + "?");
    }
} // namespace

//==============================================================================
/** The hub's download manager, telling of a failed download through its item's state (which the
    commands read) instead of the window's message box. */
class CliCommands::Downloader : public ZylHubDownloader
{
protected:
    void reportDownloadFailure (const juce::String&) override {}
};

//==============================================================================
CliCommands::CliCommands (CliConsole& consoleToUse)
    : console (consoleToUse)
    , catalogue (*ZylHubDatabase::getInstance())
    , accessor (*TeskIdAccessor::getInstance())
    , downloader (std::make_unique<Downloader>())
{
}

CliCommands::~CliCommands()
{
    // The download manager's posted messages check on the message thread whether it still
    // exists, so it goes there too, never while one of them runs.
    onMessageThread ([this] { downloader.reset(); });
}

int CliCommands::run (const Invocation& invocation)
{
    noWait = invocation.noWait;
    dryRun = invocation.dryRun;
    yes = invocation.yes;
    result.command = invocation.commandWord;
    result.dryRun = invocation.dryRun;
    result.listsProducts = invocation.command == Command::install || invocation.command == Command::update ||
                           invocation.command == Command::uninstall;

    switch (invocation.command)
    {
        case Command::status:
            return status();
        case Command::install:
            return install (invocation.names, false);
        case Command::update:
            return invocation.all ? updateAll() : install (invocation.names, true);
        case Command::uninstall:
            return uninstall (invocation.names);
        case Command::signIn:
            return signIn (invocation.noBrowser, invocation.redirectFile);
        case Command::signOut:
            return signOut();
        case Command::help:
        case Command::version:
        case Command::log:
        case Command::bashCompletion:
            break;
    }
    return exitUsage;
}

bool CliCommands::namesProduct (const juce::String& productName, const juce::String& typed)
{
    const auto wanted = typed.trim();
    return wanted.isNotEmpty() &&
           (productName.equalsIgnoreCase (wanted) || productName.equalsIgnoreCase ("TESK " + wanted));
}

int CliCommands::entryNamed (const juce::String& typed) const
{
    for (int i = 0; i < catalogue.numEntries(); ++i)
        if (namesProduct (text (catalogue.pluginName (i)), typed))
            return i;
    return -1;
}

int CliCommands::beginOperation (ProductOperation& operation, const juce::String& productName)
{
    auto working = [] (const juce::String& otherProduct)
    {
        return "another Sandolo client is installing, updating or removing " +
               (otherProduct.isNotEmpty() ? otherProduct : juce::String ("a product"));
    };

    ProductOperation::Waiting waiting;
    waiting.wait = ! noWait;
    // A dry run changes nothing: it neither waits for another client nor ends busy.
    waiting.changesNothing = dryRun;
    waiting.beforeWaiting = [&] (const juce::String& otherProduct)
    { console.print ("Waiting: " + working (otherProduct)); };

    switch (operation.begin (waiting))
    {
        case ProductOperation::Start::ready:
            return exitSuccess;
        case ProductOperation::Start::busy:
            console.error (working (operation.getOtherProduct()) + ": " + productName +
                           " was left as it is (--no-wait)");
            return exitBusy;
        case ProductOperation::Start::failed:
            break;
    }
    console.error ("cannot take the lock that keeps Sandolo clients from working at once: " +
                   operation.getProblem());
    return exitFailure;
}

CliResult::Product& CliCommands::resultFor (int index, const InstalledPackageBase* record)
{
    CliResult::Product product;
    product.name = text (catalogue.pluginName (index));
    for (const auto& row : ZylHubDatabase::QmVsts())
        if (text (row.name) == product.name)
            product.id = text (row.installerId);
    if (record != nullptr && record->mInstalled)
        product.versionBefore = product.versionAfter = record->mVersion;
    product.result = "unchanged";
    result.products.push_back (product);
    return result.products.back();
}

bool CliCommands::isProductName (const juce::String& typed) const
{
    for (const auto& row : ZylHubDatabase::QmVsts())
        if (namesProduct (text (row.name), typed))
            return true;
    return false;
}

//==============================================================================
int CliCommands::refresh()
{
    struct Waiter : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override
        {
            if (const auto read = ActionMessage::read (message);
                read.kind == ActionMessage::Kind::databaseUpdate)
            {
                code = read.statusCode();
                done.signal();
            }
        }

        juce::WaitableEvent done;
        std::atomic<int> code{ 0 };
    };

    // Added and removed on the message thread, so that no message is being delivered to it
    // while it goes away.
    Waiter waiter;
    onMessageThread ([&] { catalogue.getBroadcaster().addActionListener (&waiter); });
    catalogue.update();
    const auto finished = waiter.done.wait (refreshTimeoutMs);
    onMessageThread ([&] { catalogue.getBroadcaster().removeActionListener (&waiter); });

    return finished ? waiter.code.load() : (int)account::errorNoConnection;
}

int CliCommands::reportSyncFailure (int syncCode)
{
    switch (syncCode)
    {
        case account::errorNone:
            return exitSuccess;
        case account::errorNotSignedIn:
            console.error ("not signed in: run \"sandolo-cli sign-in\"");
            return exitNotSignedIn;
        case account::errorTokenInvalid:
            console.error ("TESK ID no longer accepts this session: run \"sandolo-cli sign-in\"");
            return exitNotSignedIn;
        case account::errorOther:
        {
            // A connection or transfer that failed (refused, timed out) is no connection; a
            // service that answered unusably (an error status, an unreadable reply) is not, and
            // what the account owns is then not known either.
            if (! accessor.getLastError().answered)
                return reportSyncFailure (account::errorNoConnection);

            auto message = text (accessor.getLastError().message);
            console.error ("the account could not be read from TESK ID" +
                           (message.isNotEmpty() ? ": " + message : juce::String()) +
                           "; which products it owns is unknown");
            return exitAccountUnreadable;
        }
        default:
        {
            auto message = text (accessor.getLastError().message);
            console.error ("no connection to TESK ID" +
                           (message.isNotEmpty() ? ": " + message : juce::String()));
            return exitNoConnection;
        }
    }
}

int CliCommands::reportFeedFailure()
{
    // Published versions that could not be read are unknown, never "none": nothing may be
    // called up to date or unpublished on their account.
    if (! catalogue.feedFailed())
        return exitSuccess;

    const auto noConnection = catalogue.feedStatus() == ZylHubDatabase::FeedStatus::noConnection;
    const auto problem = catalogue.feedProblem();
    console.error (
        (noConnection ? "no connection to the update server" : "the update feed could not be read") +
        (problem.isNotEmpty() ? ": " + problem : juce::String()) + "; published versions are unknown");
    return noConnection ? exitNoConnection : exitAccountUnreadable;
}

//==============================================================================
int CliCommands::status()
{
    const auto sync = refresh();

    // A request that failed on the way (no connection, an error status, a time-out, an
    // unreadable reply) leaves the stored session standing.
    const auto requestFailed = sync == account::errorNoConnection || sync == account::errorOther;

    CliStatusReport report;
    report.connected = ! requestFailed || (sync == account::errorOther && accessor.getLastError().answered);
    report.signedIn = sync == account::errorNone || (requestFailed && ! accessor.getAccessToken().empty());
    report.ownershipKnown = catalogue.isOwnershipKnown();
    report.feedRead = ! catalogue.feedFailed();
    report.feedProblem = catalogue.feedProblem();
    if (catalogue.feedStatus() == ZylHubDatabase::FeedStatus::noConnection)
        report.connected = false;

    if (sync == account::errorNone)
    {
        report.accountName = text (catalogue.getUsername());
        report.accountEmail = text (catalogue.getUsermail());
    }

    for (int i = 0; i < catalogue.numEntries(); ++i)
    {
        CliStatusReport::Product product;
        product.name = text (catalogue.pluginName (i));
        for (const auto& row : ZylHubDatabase::QmVsts())
            if (text (row.name) == product.name)
                product.id = text (row.installerId);
        product.owned = catalogue.ownership (i) == ZylHubDatabase::Ownership::owned;
        const auto latest = catalogue.downloadItemInfo (i, DataSourceItemKeyVersion);
        product.publishedVersion = text (latest);

        // The published records belong to the message thread: each is read there.
        onMessageThread (
            [&]
            {
                if (auto* record = catalogue.installedItem (i); record != nullptr && record->mInstalled)
                {
                    product.installed = true;
                    product.installedVersion = record->mVersion;
                    product.updateAvailable = ZylHubDatabase::hasNewerPublished (record, latest);
                }
            });

        report.products.push_back (product);
    }

    console.print (report.toText().trimEnd());
    result.extra = report.toVar();
    if (const auto code = reportSyncFailure (sync); code != exitSuccess)
        return code;
    return reportFeedFailure();
}

//==============================================================================
int CliCommands::install (const juce::StringArray& names, bool update)
{
    // What can be told without the network is told first.
    for (const auto& name : names)
    {
        if (! isProductName (name))
        {
            console.error ("unknown product \"" + name + "\"");
            return exitUnknownProduct;
        }
    }

    if (accessor.getAccessToken().empty())
        return reportSyncFailure (account::errorNotSignedIn);

    if (const auto sync = refresh(); sync != account::errorNone)
        return reportSyncFailure (sync);
    if (const auto feed = reportFeedFailure(); feed != exitSuccess)
        return feed;

    // Every name is checked before anything is downloaded.
    juce::Array<int> entries;
    for (const auto& name : names)
    {
        const auto index = entryNamed (name);
        if (index < 0)
        {
            console.error ("\"" + name + "\" is neither owned by this account nor offered as a demo");
            return exitUnknownProduct;
        }
        entries.addIfNotAlreadyThere (index);
    }

    int exitCode = exitSuccess;
    for (const auto index : entries)
    {
        const auto name = text (catalogue.pluginName (index));

        // Another client may have installed or updated it since the refresh, or while this
        // command waited: the operation reads the receipts again under the lock, so it is done once.
        ProductOperation operation (name);
        if (const auto begun = beginOperation (operation, name); begun != exitSuccess)
            return begun;

        const auto* record = operation.record();
        const auto latest = catalogue.downloadItemInfo (index, DataSourceItemKeyVersion);
        const auto installed = operation.isInstalled();

        if (! update && installed)
        {
            resultFor (index, record);
            console.print (name + " " + record->mVersion + " is already installed" +
                           (ZylHubDatabase::hasNewerPublished (record, latest)
                                ? " (sandolo-cli update installs " + juce::String (latest) + ")"
                                : juce::String()));
            continue;
        }

        if (update && ! installed)
        {
            auto& product = resultFor (index, record);
            product.result = "failed";
            product.reason = "not installed";
            console.error (name + " is not installed: run \"sandolo-cli install\" first");
            exitCode = exitFailure;
            continue;
        }

        if (update && ! ZylHubDatabase::hasNewerPublished (record, latest))
        {
            resultFor (index, record);
            // Up to date only against a version the update server publishes: without one,
            // nothing is known to be newer, and the user is told so instead.
            console.print (name + " " + record->mVersion +
                           (latest.empty()
                                ? juce::String (" is installed; the update server publishes no version of it")
                                : juce::String (" is up to date")));
            continue;
        }

        if (const auto outcome = downloadAndInstall (index, operation); outcome != exitSuccess)
            exitCode = outcome;
    }
    return exitCode;
}

int CliCommands::updateAll()
{
    if (accessor.getAccessToken().empty())
        return reportSyncFailure (account::errorNotSignedIn);

    if (const auto sync = refresh(); sync != account::errorNone)
        return reportSyncFailure (sync);
    if (const auto feed = reportFeedFailure(); feed != exitSuccess)
        return feed;

    // The window's "Download all updates": the same rule, so the same products, in its order.
    const auto entries = catalogue.entriesNeedingUpdate();

    if (entries.empty())
    {
        console.print ("Every owned product is installed and up to date");
        return exitSuccess;
    }

    int exitCode = exitSuccess;
    for (const auto index : entries)
    {
        const auto name = text (catalogue.pluginName (index));
        ProductOperation operation (name);
        if (const auto begun = beginOperation (operation, name); begun != exitSuccess)
            return begun;

        // As for install: what another client did meanwhile is not done again.
        if (! ZylHubDatabase::needsUpdate (catalogue.pluginStatus (index), catalogue.pluginName (index),
                                           operation.record(),
                                           catalogue.downloadItemInfo (index, DataSourceItemKeyVersion)))
        {
            resultFor (index, operation.record());
            continue;
        }

        if (const auto outcome = downloadAndInstall (index, operation); outcome != exitSuccess)
            exitCode = outcome;
    }
    return exitCode;
}

int CliCommands::downloadAndInstall (int index, ProductOperation& operation)
{
    const auto name = text (catalogue.pluginName (index));
    const auto productId = text (catalogue.productId (index));
    const auto latest = catalogue.downloadItemInfo (index, DataSourceItemKeyVersion);
    const auto address = text (catalogue.downloadItemInfo (index, DataSourceItemKeyURL));
    auto& product = resultFor (index, operation.record());
    const auto wasInstalled = product.versionBefore.isNotEmpty();

    auto failed = [&] (const juce::String& reason, int exitCode)
    {
        product.result = "failed";
        product.reason = reason;
        console.error (reason);
        return exitCode;
    };

    if (address.isEmpty())
        return failed ("no installer of " + name + " is published", exitDownloadFailed);

    if (dryRun)
    {
        product.result = wasInstalled ? "wouldUpdate" : "wouldInstall";
        product.versionAfter = text (latest);
        product.download = address;
        const auto size = text (catalogue.downloadItemInfo (index, DataSourceItemKeySize));
        console.print ("Would download " + address +
                       (size.isNotEmpty() ? " (" + size + " bytes)" : juce::String()) + " and " +
                       (wasInstalled ? "update " + name + " " + product.versionBefore + " to "
                                     : "install " + name + " ") +
                       text (latest));
        return exitSuccess;
    }

    console.detail ("Downloading " + address + " into " +
                    ZylHubFilePath::downloadFolderPath().getFullPathName());

    ZylHubDownloader::DownloadItem* item = nullptr;
    onMessageThread (
        [&]
        {
            // The installation continues this command's operation, on the transfer's thread,
            // while this thread waits for the item to end.
            item = downloader->applyDownload (productId, &operation);
            if (item != nullptr && ! item->startDownload (downloader.get()))
            {
                downloader->resignDownload (productId);
                item = nullptr;
            }
        });

    if (item == nullptr)
        return failed ("cannot start downloading the installer of " + name, exitDownloadFailed);

    console.beginStep ("Downloading " + name);
    bool installing = false;
    int state = item->state_.load();

    // The item lives until the download manager goes: the commands never resign a started one.
    while (state != ZylHubDownloader::stateDone && state != ZylHubDownloader::stateFailed)
    {
        const auto fraction = item->progress_.load();
        if (! installing && (fraction >= 1.0 || state == ZylHubDownloader::stateInstallerRan))
        {
            installing = true;
            console.beginStep ("Installing " + name);
        }

        console.showProgress (installing ? -1.0 : fraction);
        juce::Thread::sleep (pollMs);
        state = item->state_.load();
    }
    console.endStep();

    if (state == ZylHubDownloader::stateFailed)
        return failed ("the installer of " + name +
                           " could not be downloaded, or failed its signature or length check",
                       exitDownloadFailed);

    // The operation read the product's receipt again once its installer ended.
    const auto* record = operation.record();
    product.versionAfter = record != nullptr && record->mInstalled ? record->mVersion : juce::String();
    if (record == nullptr || ! record->mInstalled || ZylHubDatabase::hasNewerPublished (record, latest))
        return failed ("the installer of " + name + " ended without installing " +
                           (latest.empty() ? juce::String ("it") : "version " + text (latest)),
                       exitDownloadFailed);

    product.result = wasInstalled ? "updated" : "installed";
    console.print (name + " " + record->mVersion + " installed");
    return exitSuccess;
}

//==============================================================================
int CliCommands::uninstall (const juce::StringArray& names)
{
    // Removal needs only the computer's receipts: no account, no connection.
    std::vector<const ZylHubDatabase::ProductRow*> rows;
    for (const auto& name : names)
    {
        const ZylHubDatabase::ProductRow* found = nullptr;
        for (const auto& row : ZylHubDatabase::QmVsts())
            if (namesProduct (text (row.name), name))
                found = &row;

        if (found == nullptr)
        {
            console.error ("unknown product \"" + name + "\"");
            return exitUnknownProduct;
        }
        if (std::find (rows.begin(), rows.end(), found) == rows.end())
            rows.push_back (found);
    }

    if (! dryRun && ! confirmRemoval (console, yes, rows))
    {
        console.error ("nothing was uninstalled: the removal was not confirmed");
        return exitFailure;
    }

    int exitCode = exitSuccess;
    for (const auto* row : rows)
    {
        const auto name = text (row->name);

        // The operation reads the receipt under the lock: another client may have removed or
        // replaced it meanwhile.
        ProductOperation operation (name);
        if (const auto begun = beginOperation (operation, name); begun != exitSuccess)
            return begun;
        auto* record = operation.record();

        CliResult::Product product;
        product.id = text (row->installerId);
        product.name = name;
        product.result = "unchanged";
        if (record != nullptr && record->mInstalled)
            product.versionBefore = product.versionAfter = record->mVersion;
        result.products.push_back (product);
        auto& done = result.products.back();

        if (record == nullptr || ! record->mInstalled)
        {
            console.print (name + " is not installed");
            continue;
        }

        if (dryRun)
        {
            // What remove() would gather, without removing anything: the receipt's files and
            // directories and the extra paths listed for the package.
            record->CheckFilesAndDirectories();
            record->CheckOtherFilesAndDirectories();
            done.result = "wouldRemove";
            done.versionAfter = {};
            // The same paths the removal would touch: files and links as themselves, folders
            // only when they are real ones (and then only once empty).
            for (const auto& file : record->mFiles)
                if (file.startsWithChar ('/') &&
                    ReceiptPathRules::kindOf (file) == ReceiptPathRules::Kind::file)
                    done.files.add (file);
            for (const auto& directory : record->mDirectories)
                if (directory.startsWithChar ('/') &&
                    ReceiptPathRules::kindOf (directory) == ReceiptPathRules::Kind::directory)
                    done.directories.add (directory);

            console.print ("Would uninstall " + name + " " + done.versionBefore + ", removing " +
                           juce::String (done.files.size()) + " files and the directories left empty:");
            for (const auto& file : done.files)
                console.print ("  " + file);
            for (const auto& directory : done.directories)
                console.print ("  " + directory + "/ (when empty)");
            continue;
        }

        // Every removal asks for the password, as in the hub (on a terminal without a desktop,
        // polkit's own text agent asks there); run as root, nothing is asked.
        CAuth auth;
        if (! auth.mAuthorized && auth.mCannotAsk.isNotEmpty())
        {
            done.result = "failed";
            done.reason = "no way to ask for administrator rights: " + auth.mCannotAsk;
            console.error (done.reason + "; " + name + " was not uninstalled");
            operation.fail (done.reason);
            return exitCannotAsk;
        }
        if (! auth.mAuthorized)
        {
            done.result = "failed";
            done.reason = "administrator rights were refused";
            console.error ("administrator rights were refused: " + name + " was not uninstalled");
            operation.fail (done.reason);
            return exitRightsRefused;
        }

        console.beginStep ("Uninstalling " + name);
        std::atomic<bool> removed{ false };
        std::thread removal (
            [&]
            {
                operation.remove ([&] (InstalledPackageBase& package) { package.remove (&auth); });
                removed = true;
            });
        while (! removed)
        {
            console.showProgress (-1.0);
            juce::Thread::sleep (pollMs);
        }
        removal.join();
        console.endStep();

        // remove() has read the receipts again.
        if (record->mInstalled)
        {
            done.result = "failed";
            done.reason = "its removal did not complete";
            console.error (name + " is still installed: its removal did not complete");
            exitCode = exitFailure;
            continue;
        }

        done.result = "removed";
        done.versionAfter = {};
        console.print (name + " uninstalled");
    }
    return exitCode;
}

//==============================================================================
int CliCommands::signIn (bool noBrowser, const juce::File& redirectFile)
{
    const auto typed = noBrowser || redirectFile != juce::File();

    // Without a desktop no browser can open here, and nothing would ever come back: say so now
    // rather than after the whole wait.
    if (! typed && ! DesktopLauncher::hasDesktop())
    {
        console.error ("no display to open a web browser on (DISPLAY and WAYLAND_DISPLAY are not set): "
                       "run \"sandolo-cli sign-in --no-browser\" and sign in on any computer");
        return exitFailure;
    }

    SignInRedirect::Redirect redirect;
    if (const auto code = typed ? redirectTyped (redirectFile, redirect) : redirectFromBrowser (redirect);
        code != exitSuccess)
        return code;

    if (redirect.code.isEmpty())
    {
        console.error ("the browser's redirect carries no sign-in code: nothing was signed in");
        return exitFailure;
    }

    bool received = false;
    onMessageThread ([&] { received = accessor.receiveAccessToken (redirect.code.toStdString()); });
    if (! received)
    {
        if (! accessor.isInternetAvailable())
        {
            console.error ("no connection to TESK ID");
            return exitNoConnection;
        }
        console.error ("TESK ID did not accept the sign-in");
        return exitFailure;
    }

    const auto sync = refresh();
    if (sync != account::errorNone)
        return reportSyncFailure (sync);

    auto* account = new juce::DynamicObject();
    account->setProperty ("signedIn", true);
    account->setProperty ("name", text (catalogue.getUsername()));
    account->setProperty ("email", text (catalogue.getUsermail()));
    auto* fields = new juce::DynamicObject();
    fields->setProperty ("account", juce::var (account));
    result.extra = juce::var (fields);

    console.print ("Signed in as " + text (catalogue.getUsername()) + " <" + text (catalogue.getUsermail()) +
                   ">");
    return exitSuccess;
}

int CliCommands::redirectFromBrowser (SignInRedirect::Redirect& redirect)
{
    juce::WaitableEvent arrived;
    std::unique_ptr<SingleInstance::Server> channel;
    bool listening = false, hubRunning = false;

    // The browser hands its redirect to "sandolo qmhub://...", which passes it on to whoever
    // listens on the user's channel: here, this command.
    onMessageThread (
        [&]
        {
            channel = std::make_unique<SingleInstance::Server> (
                SingleInstance::socketPath(),
                [&] (const juce::String& commandLine)
                {
                    // Any page can open a "qmhub://" address: a redirect that does not answer
                    // this sign-in is ignored, and the wait goes on for the one that does.
                    auto received = SignInRedirect::parse (commandLine);
                    if (received.isSignIn && ! arrived.wait (0) &&
                        accessor.acceptsRedirectState (received.state.toStdString()))
                    {
                        redirect = received;
                        arrived.signal();
                    }
                });
            listening = channel->start();
            hubRunning = channel->anotherHubIsRunning();
            if (! listening)
                channel.reset();
        });

    if (! listening)
    {
        if (hubRunning)
        {
            console.error ("TESK Sandolo is running: sign in there, or quit it first");
            return exitHubRunning;
        }
        console.error ("cannot listen for the browser's sign-in at " +
                       juce::String (SingleInstance::socketPath()));
        return exitFailure;
    }

    std::string url;
    onMessageThread ([&] { url = accessor.getAuthEndpointURL(); });
    console.print ("Opening the TESK ID sign-in page in the web browser. If it does not open, visit:");
    console.print ("  " + text (url));
    DesktopLauncher::openURL (text (url));

    const auto signedInBrowser = arrived.wait (signInTimeoutMs);
    onMessageThread ([&] { channel.reset(); });

    if (! signedInBrowser)
    {
        console.error ("no sign-in came back from the browser within 5 minutes");
        return exitFailure;
    }
    return exitSuccess;
}

int CliCommands::redirectTyped (const juce::File& redirectFile, SignInRedirect::Redirect& redirect)
{
    // The hub would keep a session of its own beside this one: the same refusal as when the
    // browser hands the redirect over.
    bool hubRunning = false;
    onMessageThread (
        [&]
        {
            SingleInstance::Server probe (SingleInstance::socketPath(), [] (const juce::String&) {});
            hubRunning = ! probe.start() && probe.anotherHubIsRunning();
        });
    if (hubRunning)
    {
        console.error ("TESK Sandolo is running: sign in there, or quit it first");
        return exitHubRunning;
    }

    std::string url;
    onMessageThread ([&] { url = accessor.getAuthEndpointURL(); });
    console.instruction ("Visit this address in a web browser on any computer and sign in to TESK ID:");
    console.instruction ("  " + text (url));

    juce::String address;
    if (redirectFile == juce::File())
    {
        console.instruction ("Then paste here the \"qmhub://...\" address the browser was sent to "
                             "(from its address bar, or the page that could not be opened):");
        // The first line that is not empty is the answer; an end of input before it is none.
        // Read with the same bound and deadline as an answer written to a file.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)signInTimeoutMs;
        switch (console.readAnswer (maxRedirectFileBytes, deadline, address))
        {
            case CliConsole::Answer::given:
            case CliConsole::Answer::endOfInput:
                break;
            case CliConsole::Answer::tooLong:
                console.error ("more than 64 KiB came on standard input without a sign-in address: nothing "
                               "was signed in");
                return exitFailure;
            case CliConsole::Answer::timedOut:
                console.error ("no sign-in address was given on standard input within 5 minutes");
                return exitFailure;
        }
    }
    else
    {
        // The script writes the file once it has the address; what the file held before this
        // sign-in began cannot answer it.
        console.instruction ("Waiting for the \"qmhub://...\" address in " + redirectFile.getFullPathName());
        const auto refuse = [&]
        {
            console.error (redirectFile.getFullPathName() +
                           " is not a regular file of yours of at most 64 KiB (a link, a pipe or a device is "
                           "refused): nothing was signed in");
            return exitFailure;
        };
        juce::String before, now;
        if (readRedirectFile (redirectFile, before) == RedirectFileState::refused)
            return refuse();

        // The deadline is the clock's, however long each look takes.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)signInTimeoutMs;
        while ((int)(deadline - juce::Time::getMillisecondCounter()) > 0)
        {
            if (readRedirectFile (redirectFile, now) == RedirectFileState::refused)
                return refuse();
            bool complete = now.endsWithChar ('\n');
            if (now != before && ! complete)
            {
                // Written without a line end: taken once it is a whole answer to this sign-in.
                const auto partial = SignInRedirect::parse (now.trim());
                onMessageThread (
                    [&]
                    {
                        complete = partial.isSignIn && partial.code.isNotEmpty() &&
                                   accessor.acceptsRedirectState (partial.state.toStdString());
                    });
            }
            if (now != before && complete)
            {
                address = now.trim();
                break;
            }
            juce::Thread::sleep (pollMs);
        }
        if (address.isEmpty())
        {
            console.error ("no sign-in address was written to " + redirectFile.getFullPathName() +
                           " within 5 minutes");
            return exitFailure;
        }
    }

    if (address.isEmpty())
    {
        console.error ("no sign-in address was given: nothing was signed in");
        return exitFailure;
    }

    // Checked as the hub checks the browser's redirect: a "qmhub://oauth2" address whose state
    // is the one this sign-in sent.
    const auto received = SignInRedirect::parse (address);
    bool answers = false;
    if (received.isSignIn)
        onMessageThread ([&] { answers = accessor.acceptsRedirectState (received.state.toStdString()); });

    if (! received.isSignIn)
    {
        console.error ("\"" + address +
                       "\" is not a \"qmhub://oauth2\" sign-in address: nothing was signed in");
        return exitFailure;
    }
    if (! answers)
    {
        console.error ("the address does not answer this sign-in (it comes from another one): "
                       "nothing was signed in");
        return exitFailure;
    }

    redirect = received;
    return exitSuccess;
}

int CliCommands::signOut()
{
    if (! MachineSettings::get().allowSignOut)
    {
        console.error ("signing out is turned off on this computer (allow-sign-out = no in " +
                       MachineSettings::settingsFile().getFullPathName() + ")");
        return exitFailure;
    }

    onMessageThread ([&] { accessor.revokeSession(); });

    // As the hub does: the browser's own session with TESK ID ends too, so that the next sign-in
    // asks who is signing in.
    DesktopLauncher::openURL (DeploymentSettings::get().accountBaseURL + "users/sign_out");
    console.print ("Signed out");
    return exitSuccess;
}
