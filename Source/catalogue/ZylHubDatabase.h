#pragma once

#include "TeskIdUser.h"
#include "ThreadChecks.h"
#include "ZylVersionCompare.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CRssDataSource;
class InstalledPackageBase;
class InstalledPackageDatabase;
class InstalledReceiptListing;
class ZylHubReceiptReader;

/** One section of the product list: entry indexes of the catalogue, in ascending order. */
class ZylHubDBReference
{
public:
    /** The number of indexes in the section. */
    int numPlugins() const { return mIndexes.size(); }

    /** The entry index at a position (0 <= position < numPlugins()). */
    int pluginIndexInDatabase (int position) const { return mIndexes[position]; }

    /** Appends an entry index; used while the sections are built. */
    void add (int index) { mIndexes.add (index); }

    juce::Array<int> mIndexes;
};

/** What a refresh reads from outside the hub: the account and the software-update feed. The hub
    uses the signed-in user and the update server; tests hand the catalogue a subclass with fixed
    answers. Every call is made on the catalogue's refresh thread. */
class ZylHubRefreshSources
{
public:
    virtual ~ZylHubRefreshSources() = default;

    /** Synchronises the user with the account service; returns the error code (0 success). */
    virtual int syncUser (TeskIdUser& user);

    /** The whole outcome of the latest syncUser, what the user is told of a failure; the hub's
        syncUser fills it, others may leave it (only its code is then known). */
    tesk::lumisto::authorizer::LastError lastSyncError;

    /** The account's owned products, as the user object holds them after the sync. */
    virtual int numOwnedProducts (TeskIdUser& user);
    virtual TeskIdUser::Product ownedProduct (TeskIdUser& user, int index);

    /** Why the latest fetchFeed gave no feed. */
    enum class FeedFailure
    {
        none,         ///< it gave one (or a subclass did not say)
        noConnection, ///< no reply: no connection made, refused, timed out or broken off
        unreadable    ///< the server answered, but with an error status or what is not a feed
    };

    /** Fetches and reads the update feed (CRssDataSource::fromText); null when the server cannot
        be reached, answers with a status other than 2xx, the reply is not XML or is refused by
        the limits of BoundedParse, or the fetch took too long (see below), with the reason in
        lastFeedFailure and lastFeedProblem. Gives up early when the calling thread is asked to
        stop. */
    virtual std::unique_ptr<CRssDataSource> fetchFeed();

    /** Set by fetchFeed: why it gave nothing, and a short readable reason. */
    FeedFailure lastFeedFailure = FeedFailure::none;
    juce::String lastFeedProblem;

    /** The feed fetch fails after this long without a byte of the reply (or of the connection),
        as the account requests do... */
    int feedStallTimeoutMs = 20000;

    /** ... and after this long in all, however slowly the reply keeps coming. */
    int feedTotalTimeoutMs = 60000;

    /** The feed's address on the update server with the product family's query. */
    static juce::URL feedURL();
};

/** The hub's one model of the maker's products the user sees: owned products, demos, their
    installed state and what the update feed publishes for them.

    A refresh (update()) runs on the catalogue's own thread and builds a complete new catalogue
    aside; the completion job swaps it in on the message thread and then sends "databaseupdate"
    on the catalogue broadcaster. Readers therefore see either the catalogue before a refresh or
    the one after it. The accessors are meant for the message thread; they take a short lock, so
    another thread may call them too, but the entry indexes, section pointers and records they hand
    out stay valid only until the next "databaseupdate".
*/
class ZylHubDatabase : public juce::Thread
{
public:
    enum Plugin
    {
        Moxter3 = 0,
        Moxter3Plugins,
        Brisa,
        Corvina,
        Dunelight,
        Embra,
        Fjordan,
        Galevox,
        Halden,
        Istra,
        Jovell,
        Kestrin,
        Lumora,
        Mirelle,
        Norvane,
        Ostrel,
        Pavline,
        Quillon,
        Rendalo,
        Sylvar,
        Tessaly,
        Umbrello,
        Velwyn,
        Wrenna,
        Xyloe,
        Yarrowby,
        Zephine,
        TrioLink,
        Aurelle,
        numPluginValues
    };

    enum PluginStatus
    {
        Owned = 0,
        Demo = 2
    };

    /** One row of the fixed product table. */
    struct ProductRow
    {
        Plugin plugin;
        std::string installerId;
        std::string name;
        const void* backgroundData;
        int backgroundSize;
        juce::Colour textColour;
    };

    /** One row of the grant table: an account product identifier and what owning it grants. */
    struct GrantRow
    {
        const char* identifier;
        std::vector<Plugin> plugins;
    };

    /** The fixed product table (29 rows, not in enumerator order). Built on first use, so the
        installer identifiers it copies are initialised by then. Any thread. */
    static const std::vector<ProductRow>& QmVsts();

    /** The grant table (51 rows). Any thread. */
    static const std::vector<GrantRow>& grantTable();

    /** The products offered as demos to an account that does not own them, in the order the
        refresh adds them. */
    static const std::vector<Plugin>& demoPlugins();

    /** The product granted when the account owns all of companionRequirements(). */
    static constexpr Plugin companionPlugin = TrioLink;
    static const std::vector<Plugin>& companionRequirements();

    /** Whether the account's products were read. `owned` and `demo` come from the owned list
        last received for this account; `unknown` is an entry that is not on that list while no
        list has been received for this account yet (every request for it failed), so it may be
        owned as well as not. */
    enum class Ownership
    {
        owned,
        demo,
        unknown
    };

    /** The products "Download all updates" never counts: large, and updated on their own
        schedule. Byte-wise names. Any thread. */
    static bool isLeftOutOfUpdates (const std::string& name);

    /** True when the feed publishes a version newer than the one installed (false when the
        product is not installed or the feed publishes none). Any thread. */
    static bool hasNewerPublished (const InstalledPackageBase* record, const std::string& latest);

    /** The one rule of "needs an update", shared by the window's "Download all updates" and the
        command line's "update --all": an owned product that is not left out of updates
        (isLeftOutOfUpdates), has a record, and is not installed or has a newer published version.
        Any thread. */
    static bool needsUpdate (int status, const std::string& name, const InstalledPackageBase* record,
                             const std::string& latest);

    /** The one instance, created on first call. Message thread. */
    static ZylHubDatabase* getInstance();

    /** The instance, or null when there is none (before the first getInstance and after
        deleteInstance). Any thread: the download manager's threads ask through this, so that a
        transfer ending while the hub quits never makes a new catalogue off the message thread. */
    static ZylHubDatabase* getInstanceWithoutCreating();

    /** Deletes the instance (stopping a running refresh, waiting at most 3000 ms). Message thread. */
    static void deleteInstance();

    /** A catalogue with its own sources; the hub's instance uses the default ones. */
    explicit ZylHubDatabase (std::unique_ptr<ZylHubRefreshSources> sources = {});
    ~ZylHubDatabase() override;

    /** Starts a refresh unless one is running. Any thread. */
    void update();

    /** When index is a valid entry index, re-reads the installed state of every entry. The
        receipt tool runs on a thread of its own; the results are published into the entries'
        records on the message thread, then whenRead (if any) is called there. Requests made
        while a re-read runs are merged into one more. Message thread. */
    void updateBlock (int index, std::function<void()> whenRead = {});

    /** The catalogue broadcaster: "databaseupdate" and the user object's messages. */
    juce::ActionBroadcaster& getBroadcaster() { return mBroadcaster; }

    /** True from the start of a refresh until its completion message is sent. Any thread. */
    bool isUpdating() const { return mUpdating.load(); }

    //==============================================================================
    // Entries, by entry index (0 <= index < number of entries unless said otherwise).

    std::string pluginName (int index) const;
    int pluginStatus (int index) const;

    /** Whether the entry is owned, a demo, or not known to be either (see Ownership). */
    Ownership ownership (int index) const;

    /** The entries that need an update by needsUpdate, in entry order. */
    std::vector<int> entriesNeedingUpdate() const;
    juce::Colour pluginTextColor (int index) const;

    /** The entry's banner; a null image when its product has none or the index is not in the
        table. With a width, a copy scaled
        to that width (kept by the image cache), so that the full-size picture is not held. */
    juce::Image pluginBackground (int index, int width = 0) const;

    /** The entry's installed-package record; null when index is not an entry index. Message
        thread: the record lives until the next refresh or re-read publishes new ones. */
    InstalledPackageBase* installedItem (int index) const;

    /** A new record of the package of the first entry named exactly so, queried now (this runs
        the receipt tool); null when no entry has that name. The caller owns it, so that a removal
        works on a record that no re-read or refresh of the catalogue touches. Any thread. */
    std::unique_ptr<InstalledPackageBase> newInstalledItem (const std::string& name) const;

    /** The index of the first entry named exactly so; -1 when none. */
    int pluginIndex (const std::string& name) const;

    /** The entry's product identifier: its installer identifier (ProductRow::installerId), the
        key by which the product list, its messages and the download manager name a product.
        Empty when index is not an entry index. */
    std::string productId (int index) const;

    /** The index of the entry of that product identifier (compared exactly); -1 when none. */
    int productIndex (const std::string& productId) const;

    /** Whether the package of the product of that identifier is installed, as last read. Read
        under the tables' lock, so any thread may ask while a refresh or a re-read replaces the
        records (installedItem's record may be gone by the time another thread reads it). */
    bool isInstalled (const std::string& productId) const;

    /** The feed's value under a data-source key for the entry's product, or for the product of
        that identifier; empty when the feed has no item for it. The identifier's form may be
        called from any thread, as the download manager's transfers do. */
    std::string downloadItemInfo (int index, const juce::String& key);
    std::string downloadItemInfo (const std::string& productId, const juce::String& key);

    /** The section named exactly so ("plugins" or "demos"); null when none (also before the first
        refresh). Valid until the next "databaseupdate". */
    ZylHubDBReference* getReferenceTable (const std::string& name);

    /** The number of entries. */
    int numEntries() const;

    //==============================================================================
    /** How the latest refresh fared with the update feed. A feed that could not be read leaves
        the values of the last one read in place (none before any was read): what is published
        now is not known, which is never the same as "nothing is published". */
    enum class FeedStatus
    {
        notYetRead,   ///< no refresh has completed
        read,         ///< the latest refresh read the feed
        noConnection, ///< the latest refresh could not reach the update server
        unreadable    ///< the server answered, but with an error status or what is not a feed
    };

    /** The latest refresh's feed status. Any thread. */
    FeedStatus feedStatus() const;

    /** True when the latest refresh tried to read the feed and could not. Any thread. */
    bool feedFailed() const;

    /** Why the latest refresh could not read the feed, readable; empty when it could. */
    juce::String feedProblem() const;

    /** True when some refresh read the feed, so that the feed lookups give what it published
        (the latest refresh's feed, or, when it failed, the last one read). Any thread. */
    bool isFeedKnown() const;

    bool isNewVersionAvailable() const;
    juce::String newVersionURL() const;
    /** The byte length the feed publishes for the new hub's installer; empty when it gives none. */
    juce::String newVersionLength() const;
    /** The SHA-256 the feed publishes for the new hub's installer; empty when it gives none. */
    juce::String newVersionSha256() const;

    std::string getUsername() const;
    std::string getUsermail() const;
    juce::Image getUseravatar() const;
    int getNumRegisteredProducts() const;

    /** True when the owned list was received for this account (or there is no account): the
        latest refresh read it, or an earlier one since the last forgetting did and its list is
        kept. While it is false the "demos" section is empty, since any product may be owned, and
        no part of the hub may say that the account owns nothing. */
    bool isOwnershipKnown() const;

    /** The outcome of the latest refresh's account sync, as told to the user
        (AccountFailureText): its code is the one "databaseupdate" carried. Message thread. */
    tesk::lumisto::authorizer::LastError getSyncError() const;

    /** Empties the user's owned products, so that the next refresh lists only what the account
        signed in then owns; until a refresh reads them, ownership is unknown. Any thread. */
    void forgetOwnedProducts();

    /** Forgets the owned products (as forgetOwnedProducts) and the profile: at sign-in and
        sign-out, since the next account's requests may fail. Message thread. */
    void forgetAccount();
    TeskIdUser::Product getRegisteredProductInfo (int index) const;

private:
    struct Entry
    {
        Plugin plugin;
        std::string name;
        std::unique_ptr<InstalledPackageBase> package;
        int row;
        PluginStatus status;
    };

    using DownloadIndex = std::vector<std::pair<Plugin, int>>;
    using ReferenceTables = std::vector<std::pair<std::string, std::unique_ptr<ZylHubDBReference>>>;

    /** What the feed contributed: kept on the refresh side between refreshes, because a failed
        fetch keeps the previous one. */
    struct FeedState
    {
        std::shared_ptr<const CRssDataSource> source;
        bool known = false; ///< some fetch has read a feed
        DownloadIndex downloadIndex;
        bool newVersionAvailable = false;
        juce::String newVersionURL;
        juce::String newVersionLength;
        juce::String newVersionSha256;
    };

    /** A complete catalogue, built on the refresh thread and swapped in on the message thread. */
    struct Catalogue
    {
        std::vector<Entry> plugins;
        ReferenceTables referenceTables;
        FeedState feed;
        FeedStatus feedStatus = FeedStatus::notYetRead;
        juce::String feedProblem;
        int syncStatus = 0;
        tesk::lumisto::authorizer::LastError syncError;
        bool ownershipKnown = false;
    };

    static const ProductRow* rowFor (Plugin plugin, int* rowIndex = nullptr);
    static const GrantRow* grantFor (const std::string& identifier);

    void run() override;
    void searchInstalledItems (Catalogue& next);
    /** Fetches the feed and, when it was read, takes its values; returns how it fared. */
    void searchLatestVersions (Catalogue& next);
    void setDownloadInfo (std::shared_ptr<CRssDataSource> source);
    static void createReferenceTable (Catalogue& next);
    static void addEntry (Catalogue& next, Plugin plugin, PluginStatus status,
                          const std::shared_ptr<const InstalledReceiptListing>& listing);
    void publishReceipts (const std::vector<std::shared_ptr<InstalledPackageDatabase>>& records);
    void completeRefresh (std::shared_ptr<Catalogue> next);
    std::string feedValue (Plugin plugin, const juce::String& key) const;

    static std::atomic<ZylHubDatabase*> sInstance;

    std::atomic<bool> mUpdating{ false };
    friend struct ZylHubDatabaseTestAccess; // lets tests hold the catalogue "updating"

    std::unique_ptr<ZylHubRefreshSources> mSources;
    juce::ActionBroadcaster mBroadcaster;
    std::unique_ptr<TeskIdUser> mUser;

    // The published catalogue: replaced only on the message thread, under mTablesLock.
    mutable ThreadChecks::CheckedMutex mTablesLock;
    std::vector<Entry> mPlugins;
    std::shared_ptr<const CRssDataSource> mRssDataSource;
    DownloadIndex mDownloadIndex;
    ReferenceTables mReferenceTables;
    bool mNewVersionAvailable = false;
    juce::String mNewVersionURL;
    juce::String mNewVersionLength;
    juce::String mNewVersionSha256;
    FeedStatus mFeedStatus = FeedStatus::notYetRead;
    juce::String mFeedProblem;
    bool mFeedKnown = false;
    int mSyncStatus = 0;
    tesk::lumisto::authorizer::LastError mSyncError;
    bool mOwnershipKnown = false;

    // Set by a refresh whose account sync read the owned list; cleared, and the generation
    // advanced, when the account is forgotten, so that a refresh that was under way then cannot
    // vouch for the next account.
    std::atomic<bool> mOwnedListReceived{ false };
    std::atomic<unsigned> mAccountGeneration{ 0 };

    // Held by the refresh thread over a whole rebuild; guards mFeed.
    ThreadChecks::CheckedMutex mMutex;
    FeedState mFeed;

    juce::String mApplicationName, mApplicationVersion;

    std::unique_ptr<ZylHubReceiptReader> mReceiptReader;
    juce::WeakReference<ZylHubDatabase> mWeakSelf;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZylHubDatabase)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZylHubDatabase)
};
