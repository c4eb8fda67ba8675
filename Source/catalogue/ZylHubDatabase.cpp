/*
 * Keeps the hub's catalogue: the products the account owns or may try, what of them is installed,
 * and what the update feed publishes for each of them and for the hub itself. update starts a
 * background thread whose run syncs the account, reads the installed receipts, fetches the feed
 * through ZylHubRefreshSources and builds a fresh Catalogue while holding mMutex. The finished
 * catalogue is posted to the message thread, where completeRefresh swaps it into the live tables
 * under mTablesLock and broadcasts a databaseUpdate message. The accessors read those live tables
 * under mTablesLock, so an index is a position in the current mPlugins and can go stale across a
 * refresh. mAccountGeneration and mOwnedListReceived keep a sync that began before a sign-out from
 * marking the next account's ownership as known.
 */
#include "ZylHubDatabase.h"

#include "ActionMessage.h"
#include "BoundedParse.h"
#include "CDataSource.h"
#include "CRssDataSource.h"
#include "DeploymentSettings.h"
#include "HttpSession.h"
#include "InstalledPackageBase.h"
#include "InstalledPackageCreator.h"
#include "InstalledPackageDatabase.h"
#include "InstalledReceiptListing.h"
#include "ZylHubImages.h"
#include "ZylHubReceiptReader.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

//==============================================================================
int ZylHubRefreshSources::syncUser (TeskIdUser& user)
{
    // The whole error is kept for run to copy into the catalogue; only its code is returned, and
    // run treats that code as the sync status.
    lastSyncError = user.syncWithRemote();
    return lastSyncError.code;
}

// Like syncUser and ownedProduct, a plain forwarder: run reaches the account only through the
// ZylHubRefreshSources given to the constructor.
int ZylHubRefreshSources::numOwnedProducts (TeskIdUser& user)
{
    return user.getNumProducts();
}

TeskIdUser::Product ZylHubRefreshSources::ownedProduct (TeskIdUser& user, int index)
{
    return user.getProduct (index);
}

juce::URL ZylHubRefreshSources::feedURL()
{
    // The fixed path is appended straight to the deployment's base address, with no separator
    // added, and the query names the catalogue with c=Qm.
    return juce::URL (DeploymentSettings::get().updateBaseURL +
                      "softwareupdate/api/v1_0_0_0/products/index.ashx")
        .withParameter ("c", "Qm");
}

std::unique_ptr<CRssDataSource> ZylHubRefreshSources::fetchFeed()
{
    // A server that accepts and never answers, or answers without end, must not hold the refresh
    // (and with it every later refresh): the fetch gives up after feedStallTimeoutMs without a
    // byte, after feedTotalTimeoutMs in all, or past the reply size limit. A stop request of the
    // thread ends it at once.
    HttpSession::Request request;
    // toString(true) keeps the query parameters, so c=Qm is sent.
    request.url = feedURL().toString (true);
    request.stallTimeoutMs = feedStallTimeoutMs;
    request.timeoutMs = feedTotalTimeoutMs;
    request.maxRedirects = 5;

    // Cleared before each request so that a success leaves no failure from an earlier fetch;
    // searchLatestVersions reads these fields whenever this returns null.
    lastFeedFailure = FeedFailure::none;
    lastFeedProblem = {};
    const auto response = HttpSession::perform (request);

    // A stop request returns null with no failure set; run then sees threadShouldExit and
    // publishes nothing.
    if (juce::Thread::currentThreadShouldExit())
        return {};

    // Whatever cannot be read as the feed is a failure, never an empty feed: an error page
    // (a 503 of a proxy or a server in maintenance) must not read as "nothing is published".
    if (response.failure != HttpSession::Failure::none)
    {
        // A transport failure (no answer, a stall, the total timeout or the size limit) counts as
        // no connection, not as an unreadable reply.
        lastFeedFailure = FeedFailure::noConnection;
        lastFeedProblem = response.errorMessage;
        return {};
    }

    // Any status outside 200–299 is a failure; a 503, for example, gives "the update server
    // answered with status 503".
    if (response.status < 200 || response.status >= 300)
    {
        lastFeedFailure = FeedFailure::unreadable;
        lastFeedProblem = "the update server answered with status " + juce::String (response.status);
        return {};
    }

    // The body is decoded as UTF-8 within bounds; fromText gives null for text that is not a feed,
    // which is then reported as unreadable.
    auto source =
        CRssDataSource::fromText (BoundedParse::textFromUTF8 (response.body.data(), response.body.size()));
    if (source == nullptr)
    {
        lastFeedFailure = FeedFailure::unreadable;
        lastFeedProblem = "the update server's reply is not a feed";
    }
    return source;
}

//==============================================================================
namespace
{
    // The pause between a catalogue being posted to the message thread and completeRefresh
    // installing it.
    constexpr int completionDelayMs = 100;
}

// Atomic because getInstanceWithoutCreating may read it from any thread, while creation and
// deletion are asserted to run on the message thread.
std::atomic<ZylHubDatabase*> ZylHubDatabase::sInstance{ nullptr };

// Created lazily on the first call, which must come on the message thread; later calls only read
// the pointer.
ZylHubDatabase* ZylHubDatabase::getInstance()
{
    if (sInstance == nullptr)
    {
        SANDOLO_ASSERT_MESSAGE_THREAD();
        sInstance = new ZylHubDatabase();
    }

    return sInstance;
}

ZylHubDatabase* ZylHubDatabase::getInstanceWithoutCreating()
{
    return sInstance;
}

void ZylHubDatabase::deleteInstance()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // The pointer is cleared before the object is deleted, so getInstanceWithoutCreating reads
    // null during destruction.
    delete sInstance.exchange (nullptr);
}

// A null sources argument means the default ZylHubRefreshSources; the live feed source starts as
// an empty feed so lookups have a source before the first refresh.
ZylHubDatabase::ZylHubDatabase (std::unique_ptr<ZylHubRefreshSources> sources)
    : juce::Thread ("catalogue refresh")
    , mSources (sources != nullptr ? std::move (sources) : std::make_unique<ZylHubRefreshSources>())
    , mUser (std::make_unique<TeskIdUser> (mBroadcaster))
    , mRssDataSource (std::make_shared<CRssDataSource>())
    , mReceiptReader (std::make_unique<ZylHubReceiptReader>())
{
    // The refresh thread's feed state starts with the same empty source, and setDownloadInfo
    // replaces it after each feed read.
    mFeed.source = mRssDataSource;

    // Read here, on the message thread, rather than from the refresh thread.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        mApplicationName = app->getApplicationName();
        mApplicationVersion = app->getApplicationVersion();
    }

    // The posted refresh jobs capture this weak reference; once the object is gone it reads null
    // and they do nothing.
    mWeakSelf = this;
}

ZylHubDatabase::~ZylHubDatabase()
{
    mReceiptReader = nullptr;

    if (isThreadRunning())
        signalThreadShouldExit();

    // stopThread waits up to 3000 ms for run to return; run checks threadShouldExit between its
    // steps and inside its loops.
    stopThread (3000);
}

//==============================================================================
const ZylHubDatabase::ProductRow* ZylHubDatabase::rowFor (Plugin plugin, int* rowIndex)
{
    // A linear scan for the enumerator, so table order does not matter here; the position written
    // through rowIndex is what an entry keeps as its row. A product without a row gives null.
    const auto& rows = QmVsts();

    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (rows[i].plugin == plugin)
        {
            if (rowIndex != nullptr)
                *rowIndex = (int)i;

            return &rows[i];
        }
    }

    return nullptr;
}

// The first grant whose identifier matches exactly; an unknown identifier gives null and grants
// nothing.
const ZylHubDatabase::GrantRow* ZylHubDatabase::grantFor (const std::string& identifier)
{
    for (const auto& grant : grantTable())
        if (identifier == grant.identifier)
            return &grant;

    return nullptr;
}

//==============================================================================
void ZylHubDatabase::update()
{
    // JUCE's startThread does nothing while the thread is still running, so a call during a
    // refresh starts no second one.
    startThread();
}

void ZylHubDatabase::run()
{
    mUpdating = true;

    auto next = std::make_unique<Catalogue>();
    // Taken before the sync: forgetOwnedProducts increments the generation, so a sync that spans a
    // sign-out is not taken as the new account's list.
    const auto generation = mAccountGeneration.load();
    mSources->lastSyncError = {};
    next->syncStatus = mSources->syncUser (*mUser);
    next->syncError = mSources->lastSyncError;

    // The status is authoritative. If the recorded error disagrees, say status 3 with an error
    // code of 0, the error is reset to a bare {code 3}.
    if (next->syncError.code != next->syncStatus)
    {
        next->syncError = {};
        next->syncError.code = next->syncStatus;
    }

    // Only a successful sync says what the account owns (without an account, nothing). A failed
    // one leaves the list last received for this account, or none.
    const auto sameAccount = generation == mAccountGeneration.load();

    // Only success or not signed in (an empty list) tells what the account owns; the flag then
    // stays set for this generation.
    if (sameAccount && (next->syncStatus == tesk::lumisto::authorizer::errorNone ||
                        next->syncStatus == tesk::lumisto::authorizer::errorNotSignedIn))
        mOwnedListReceived = true;

    // Ownership stays known after a later failed sync of the same account: a success followed by a
    // no-connection sync still reports it known.
    next->ownershipKnown = sameAccount && mOwnedListReceived.load();

    if (next->syncStatus == tesk::lumisto::authorizer::errorNotSignedIn)
        wait (1000);

    {
        // setDownloadInfo and searchLatestVersions assert that mMutex is held, since they read and
        // replace mFeed.
        const std::lock_guard<ThreadChecks::CheckedMutex> lock (mMutex);

        searchInstalledItems (*next);

        // A stop request skips the network fetch entirely.
        if (! threadShouldExit())
            searchLatestVersions (*next);

        // The feed just read, or after a failed fetch the last one read, so lookups keep working
        // offline.
        next->feed = mFeed;
        createReferenceTable (*next);
    }

    // A stopped refresh publishes nothing and leaves the live tables as they were.
    if (threadShouldExit())
        return;

    // The catalogue may be deleted before the job runs (the hub quitting right after a
    // refresh); the weak reference then reads null and the new tables are simply dropped.
    std::shared_ptr<Catalogue> built (std::move (next));

    // The completion comes 100 ms after the rebuild, as it always has, but as a timer on the
    // message thread rather than a sleep there: the window keeps drawing meanwhile.
    juce::MessageManager::callAsync (
        [weak = mWeakSelf, built]() mutable
        {
            // The delay timer is started from the message thread, and the final check of the weak
            // reference drops the catalogue if the database was deleted meanwhile.
            juce::Timer::callAfterDelay (completionDelayMs,
                                         [weak, built]() mutable
                                         {
                                             if (auto* self = weak.get())
                                                 self->completeRefresh (std::move (built));
                                         });
        });
}

void ZylHubDatabase::completeRefresh (std::shared_ptr<Catalogue> next)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();

    {
        const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

        // Swapping leaves the old tables in next, so they are freed by the reset below, after the
        // lock is released.
        std::swap (mPlugins, next->plugins);
        std::swap (mReferenceTables, next->referenceTables);
        // The source and the download index are replaced together, so the item numbers in
        // mDownloadIndex always refer to mRssDataSource.
        mRssDataSource = next->feed.source;
        mDownloadIndex = next->feed.downloadIndex;
        mNewVersionAvailable = next->feed.newVersionAvailable;
        mNewVersionURL = next->feed.newVersionURL;
        mNewVersionLength = next->feed.newVersionLength;
        mNewVersionSha256 = next->feed.newVersionSha256;
        mFeedKnown = next->feed.known;
        mFeedStatus = next->feedStatus;
        mFeedProblem = next->feedProblem;
        mSyncStatus = next->syncStatus;
        mSyncError = next->syncError;
        mOwnershipKnown = next->ownershipKnown;
    }

    // The previous entries and their records go here, outside the lock.
    next.reset();

    mUpdating = false;

    juce::String statusCode;

    // Only these four statuses go out as the message text; any other status, success included,
    // sends empty text.
    switch (mSyncStatus)
    {
        case tesk::lumisto::authorizer::errorNoConnection:
        case tesk::lumisto::authorizer::errorNotSignedIn:
        case tesk::lumisto::authorizer::errorTokenInvalid:
        case tesk::lumisto::authorizer::errorOther:
            statusCode = juce::String (mSyncStatus);
            break;
        default:
            break;
    }

    ActionMessage::send (mBroadcaster, ActionMessage::Kind::databaseUpdate, statusCode);
}

void ZylHubDatabase::searchInstalledItems (Catalogue& next)
{
    next.plugins.clear();

    // One run of the receipt tool lists what is installed; only installed packages are then
    // asked for their details.
    const auto listing = InstalledReceiptListing::read();

    const int count = mSources->numOwnedProducts (*mUser);

    for (int i = 0; i < count; ++i)
    {
        if (threadShouldExit())
            return;

        const auto product = mSources->ownedProduct (*mUser, i);
        const auto& identifier = product.identifier;

        // An identifier with no grant row adds nothing; overlapping grants are reduced to one
        // entry per product by addEntry.
        if (const auto* grant = grantFor (identifier))
            for (auto plugin : grant->plugins)
                addEntry (next, plugin, Owned, listing);
    }

    const auto has = [&next] (Plugin p)
    {
        return std::any_of (next.plugins.begin(), next.plugins.end(),
                            [p] (const Entry& e) { return e.plugin == p; });
    };

    const auto& required = companionRequirements();

    // Only owned entries exist at this point, because demos are added below, so companionPlugin is
    // granted only when all three required products are owned.
    if (! has (companionPlugin) && std::all_of (required.begin(), required.end(), has))
        addEntry (next, companionPlugin, Owned, listing);

    for (auto plugin : demoPlugins())
    {
        // An installed entry runs the receipt tool; a stop request need not wait for all of them.
        if (threadShouldExit())
            return;

        // addEntry skips a product that is already there, so an owned product never becomes a
        // demo.
        addEntry (next, plugin, Demo, listing);
    }

    // Entries are unique by product, so this orders them by enumerator value; the indexes handed
    // to callers are positions after this sort.
    std::stable_sort (next.plugins.begin(), next.plugins.end(),
                      [] (const Entry& a, const Entry& b) { return a.plugin < b.plugin; });
}

// Products without a row are skipped, and the first status added for a product wins, which is how
// Owned takes precedence over Demo.
void ZylHubDatabase::addEntry (Catalogue& next, Plugin plugin, PluginStatus status,
                               const std::shared_ptr<const InstalledReceiptListing>& listing)
{
    int rowIndex = -1;
    const auto* row = rowFor (plugin, &rowIndex);

    if (row == nullptr)
        return;

    for (const auto& entry : next.plugins)
        if (entry.plugin == plugin)
            return;

    Entry entry;
    entry.plugin = plugin;
    entry.name = row->name;
    entry.package = InstalledPackageCreator::create (row->installerId, listing);
    entry.row = rowIndex;
    entry.status = status;
    next.plugins.push_back (std::move (entry));
}

void ZylHubDatabase::createReferenceTable (Catalogue& next)
{
    // Two index lists into next.plugins: "demos" and "plugins". An entry can land in neither; a
    // demo that is not installed is left out while ownership is unknown.
    next.referenceTables.clear();

    auto demo = std::make_unique<ZylHubDBReference>();
    auto valid = std::make_unique<ZylHubDBReference>();

    for (int i = 0; i < (int)next.plugins.size(); ++i)
    {
        const auto& entry = next.plugins[(size_t)i];
        const auto installed = entry.package != nullptr && entry.package->mInstalled;

        // While ownership is unknown any product may be owned: none is offered as a demo. What
        // is installed is still listed (offline, say), so that it can be seen and removed.
        if (entry.status == Demo && next.ownershipKnown)
            demo->add (i);
        else if (entry.status == Owned || (entry.status == Demo && installed))
            valid->add (i);
    }

    next.referenceTables.emplace_back ("demos", std::move (demo));
    next.referenceTables.emplace_back ("plugins", std::move (valid));
}

void ZylHubDatabase::searchLatestVersions (Catalogue& next)
{
    SANDOLO_ASSERT_HELD (mMutex);
    // On success the feed state is rebuilt from the new source; on failure mFeed keeps the last
    // feed, and only the status and problem text record the failure.
    if (auto source = mSources->fetchFeed())
    {
        setDownloadInfo (std::move (source));
        next.feedStatus = FeedStatus::read;
        return;
    }

    // The last feed read stays for the lookups, but the refresh says that it failed.
    const auto failure = mSources->lastFeedFailure;
    next.feedStatus = failure == ZylHubRefreshSources::FeedFailure::noConnection ? FeedStatus::noConnection
                                                                                 : FeedStatus::unreadable;
    // A failure that gave no text still gets a generic problem message.
    next.feedProblem = mSources->lastFeedProblem.isNotEmpty()
                           ? mSources->lastFeedProblem
                           : juce::String ("the update feed could not be read");
}

// Hub-version fields start from the previous feed, so a feed without the hub's own item keeps the
// last known update.
void ZylHubDatabase::setDownloadInfo (std::shared_ptr<CRssDataSource> source)
{
    SANDOLO_ASSERT_HELD (mMutex);

    FeedState feed;
    feed.newVersionAvailable = mFeed.newVersionAvailable;
    feed.newVersionURL = mFeed.newVersionURL;
    feed.newVersionLength = mFeed.newVersionLength;
    feed.newVersionSha256 = mFeed.newVersionSha256;

    const auto& rows = QmVsts();

    for (int n = 0; n < source->getNumItems(); ++n)
    {
        const auto title = source->getItemContentAt (DataSourceItemKeyTitle, n);

        // Titles match display names without regard to case; a product listed twice gets two
        // pairs, and feedValue uses the first.
        for (const auto& row : rows)
            if (title.equalsIgnoreCase (juce::String (juce::CharPointer_UTF8 (row.name.c_str()))))
                feed.downloadIndex.emplace_back (row.plugin, n);

        if (mApplicationName.isNotEmpty() && title.equalsIgnoreCase (mApplicationName))
        {
            const auto remote = source->getItemContentAt (DataSourceItemKeyVersion, n);
            feed.newVersionURL = source->getItemContentAt (DataSourceItemKeyURL, n);
            feed.newVersionLength = source->getItemContentAt (DataSourceItemKeySize, n);
            feed.newVersionSha256 = source->getItemContentAt (DataSourceItemKeySha256, n);
            feed.newVersionAvailable =
                compareVersions (mApplicationVersion.toStdString(), remote.toStdString()) > 0;
        }
    }

    feed.source = std::move (source);
    feed.known = true;
    mFeed = std::move (feed);
}

// Only the index is checked. The receipt tool is asked about every entry that has a package, and
// whenRead runs after publishReceipts, only if the database still exists.
void ZylHubDatabase::updateBlock (int index, std::function<void()> whenRead)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    juce::StringArray packages;

    {
        const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

        if (! juce::isPositiveAndBelow (index, (int)mPlugins.size()))
            return;

        for (auto& entry : mPlugins)
            if (entry.package != nullptr)
                packages.add (entry.package->mPackage);
    }

    mReceiptReader->read (packages,
                          [weak = mWeakSelf, whenRead] (const auto& records)
                          {
                              if (auto* self = weak.get())
                              {
                                  self->publishReceipts (records);

                                  if (whenRead != nullptr)
                                      whenRead();
                              }
                          });
}

void ZylHubDatabase::publishReceipts (const std::vector<std::shared_ptr<InstalledPackageDatabase>>& records)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();

    // Matched by package rather than by position: a refresh may have replaced the entries while
    // the tool ran, and its records then take the newer answers too.
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    // Only records that are InstalledPackageDatabase take new results; each takes the first fresh
    // record with the same package name.
    for (auto& entry : mPlugins)
    {
        auto* record = dynamic_cast<InstalledPackageDatabase*> (entry.package.get());

        if (record == nullptr)
            continue;

        for (auto& fresh : records)
        {
            if (fresh->mPackage == record->mPackage)
            {
                record->takeQueryResultsFrom (*fresh);
                break;
            }
        }
    }
}

//==============================================================================
int ZylHubDatabase::numEntries() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return (int)mPlugins.size();
}

// pluginName, pluginStatus and ownership do not check the index: the caller must pass a position
// in the current table.
std::string ZylHubDatabase::pluginName (int index) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mPlugins[(size_t)index].name;
}

int ZylHubDatabase::pluginStatus (int index) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return (int)mPlugins[(size_t)index].status;
}

ZylHubDatabase::Ownership ZylHubDatabase::ownership (int index) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    // Owned entries are owned; any other entry is a demo when ownership is known and unknown
    // otherwise.
    if (mPlugins[(size_t)index].status == Owned)
        return Ownership::owned;

    return mOwnershipKnown ? Ownership::demo : Ownership::unknown;
}

bool ZylHubDatabase::isOwnershipKnown() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mOwnershipKnown;
}

tesk::lumisto::authorizer::LastError ZylHubDatabase::getSyncError() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mSyncError;
}

// These two products are never reported as needing an update.
bool ZylHubDatabase::isLeftOutOfUpdates (const std::string& name)
{
    return name == "TESK Moxter 3" || name == "TESK Moxter 3 Plugins";
}

bool ZylHubDatabase::hasNewerPublished (const InstalledPackageBase* record, const std::string& latest)
{
    return record != nullptr && record->mInstalled && record->CompareVersion (latest) >= 1;
}

// Only an owned product with a record can need an update. A missing install counts: an owned,
// uninstalled product gives true, while a demo always gives false.
bool ZylHubDatabase::needsUpdate (int status, const std::string& name, const InstalledPackageBase* record,
                                  const std::string& latest)
{
    if (status != Owned || isLeftOutOfUpdates (name) || record == nullptr)
        return false;

    return ! record->mInstalled || hasNewerPublished (record, latest);
}

std::vector<int> ZylHubDatabase::entriesNeedingUpdate() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    std::vector<int> entries;

    for (size_t i = 0; i < mPlugins.size(); ++i)
    {
        const auto& entry = mPlugins[i];

        // feedValue returns empty text for a product missing from the feed; whether that compares
        // as newer is decided by CompareVersion.
        if (needsUpdate (entry.status, entry.name, entry.package.get(),
                         feedValue (entry.plugin, DataSourceItemKeyVersion)))
            entries.push_back ((int)i);
    }

    return entries;
}

juce::Colour ZylHubDatabase::pluginTextColor (int index) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return QmVsts()[(size_t)mPlugins[(size_t)index].row].textColour;
}

juce::Image ZylHubDatabase::pluginBackground (int index, int width) const
{
    int row = 0;

    {
        // Rows ask when they are drawn, which may come between a refresh's new table and the
        // list's update for it: an index the table no longer has gets no banner.
        const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
        if (! juce::isPositiveAndBelow (index, (int)mPlugins.size()))
            return {};
        row = mPlugins[(size_t)index].row;
    }

    // The row is read under the lock, and the image is decoded after the lock is released.
    const auto& product = QmVsts()[(size_t)row];

    if (product.backgroundData == nullptr)
        return {};

    // A positive width decodes to that width; otherwise the cached full-size image is used.
    if (width > 0)
        return ZylHubImages::decodedAtWidth (product.backgroundData, product.backgroundSize, width);

    return juce::ImageCache::getFromMemory (product.backgroundData, product.backgroundSize);
}

// The record belongs to its entry, and a later completeRefresh replaces the entries.
InstalledPackageBase* ZylHubDatabase::installedItem (int index) const
{
    // The record is replaced on the message thread; another thread could hold it as it goes.
    SANDOLO_ASSERT_MESSAGE_THREAD();
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    if (! juce::isPositiveAndBelow (index, (int)mPlugins.size()))
        return nullptr;

    return mPlugins[(size_t)index].package.get();
}

// Found by display name; a fresh record is made from the installer id without the shared listing,
// so the receipt tool is queried again.
std::unique_ptr<InstalledPackageBase> ZylHubDatabase::newInstalledItem (const std::string& name) const
{
    std::string installerId;

    {
        const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

        const auto entry = std::find_if (mPlugins.begin(), mPlugins.end(),
                                         [&name] (const Entry& e) { return e.name == name; });

        if (entry == mPlugins.end() || entry->package == nullptr)
            return nullptr;

        installerId = QmVsts()[(size_t)entry->row].installerId;
    }

    // Queried outside the lock: the receipt tool takes a while.
    return InstalledPackageCreator::create (installerId);
}

std::string ZylHubDatabase::productId (int index) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    // Out of range gives an empty id; productIndex and pluginIndex give -1 when nothing matches.
    if (! juce::isPositiveAndBelow (index, (int)mPlugins.size()))
        return {};

    return QmVsts()[(size_t)mPlugins[(size_t)index].row].installerId;
}

int ZylHubDatabase::productIndex (const std::string& productId) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    for (size_t i = 0; i < mPlugins.size(); ++i)
        if (QmVsts()[(size_t)mPlugins[i].row].installerId == productId)
            return (int)i;

    return -1;
}

int ZylHubDatabase::pluginIndex (const std::string& name) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    for (size_t i = 0; i < mPlugins.size(); ++i)
        if (mPlugins[i].name == name)
            return (int)i;

    return -1;
}

bool ZylHubDatabase::isInstalled (const std::string& productId) const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    // The first entry with that installer id decides; an id not in the table reads as not
    // installed.
    for (const auto& entry : mPlugins)
        if (QmVsts()[(size_t)entry.row].installerId == productId)
            return entry.package != nullptr && entry.package->mInstalled;

    return false;
}

std::string ZylHubDatabase::feedValue (Plugin plugin, const juce::String& key) const
{
    // The caller holds mTablesLock; a product absent from the download index gives empty text.
    SANDOLO_ASSERT_HELD (mTablesLock);
    for (const auto& [product, item] : mDownloadIndex)
        if (product == plugin)
            return mRssDataSource->getItemContentAt (key, item).toStdString();

    return {};
}

std::string ZylHubDatabase::downloadItemInfo (int index, const juce::String& key)
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    // No bounds check on the index here, unlike the overload by product id.
    return feedValue (mPlugins[(size_t)index].plugin, key);
}

std::string ZylHubDatabase::downloadItemInfo (const std::string& productId, const juce::String& key)
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    for (const auto& entry : mPlugins)
        if (QmVsts()[(size_t)entry.row].installerId == productId)
            return feedValue (entry.plugin, key);

    return {};
}

// The returned table belongs to the live tables and is replaced by the next completeRefresh.
ZylHubDBReference* ZylHubDatabase::getReferenceTable (const std::string& name)
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);

    for (auto& [section, reference] : mReferenceTables)
        if (section == name)
            return reference.get();

    return nullptr;
}

//==============================================================================
ZylHubDatabase::FeedStatus ZylHubDatabase::feedStatus() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mFeedStatus;
}

bool ZylHubDatabase::feedFailed() const
{
    const auto status = feedStatus();
    // Only the two failure statuses count; a successful read gives false.
    return status == FeedStatus::noConnection || status == FeedStatus::unreadable;
}

juce::String ZylHubDatabase::feedProblem() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mFeedProblem;
}

bool ZylHubDatabase::isFeedKnown() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mFeedKnown;
}

bool ZylHubDatabase::isNewVersionAvailable() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mNewVersionAvailable;
}

juce::String ZylHubDatabase::newVersionURL() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mNewVersionURL;
}

juce::String ZylHubDatabase::newVersionLength() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mNewVersionLength;
}

juce::String ZylHubDatabase::newVersionSha256() const
{
    const std::lock_guard<ThreadChecks::CheckedMutex> lock (mTablesLock);
    return mNewVersionSha256;
}

std::string ZylHubDatabase::getUsername() const
{
    return mUser->getFullName();
}

std::string ZylHubDatabase::getUsermail() const
{
    return mUser->getEmail();
}

juce::Image ZylHubDatabase::getUseravatar() const
{
    return mUser->getAvatar();
}

void ZylHubDatabase::forgetOwnedProducts()
{
    // A refresh already running then no longer counts as this account's, and the cleared flag
    // reports ownership unknown until a sync succeeds.
    ++mAccountGeneration;
    mOwnedListReceived = false;
    mUser->forgetProducts();
}

void ZylHubDatabase::forgetAccount()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // Drops the owned products first, then the account itself.
    forgetOwnedProducts();
    mUser->forgetAccount();
}

int ZylHubDatabase::getNumRegisteredProducts() const
{
    return mUser->getNumProducts();
}

TeskIdUser::Product ZylHubDatabase::getRegisteredProductInfo (int index) const
{
    return mUser->getProduct (index);
}
