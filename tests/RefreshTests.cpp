/*
 * Drives the catalogue's background refresh against a FakeWorld that answers the account sync, the
 * owned list and the feed, then checks the sections, accessors and completion messages the
 * catalogue publishes. FakeSources reads FakeWorld under its mutex on the refresh thread, while
 * the test writes it from the message thread. MessageLog collects the broadcaster's completion
 * messages, and pumpUntil runs the message loop so that they arrive. Each RefreshTest gets fresh
 * temporary folders for receipts and the receipt tool, named by environment variables set before
 * the catalogue is built. The later tests point the deployment settings at loopback servers to
 * exercise the real feed request's status handling, size limits and time-outs.
 */
#include <gtest/gtest.h>

#include "CDataSource.h"
#include "CRssDataSource.h"
#include "DeploymentSettings.h"
#include "InstalledPackageBase.h"
#include "LoopbackHttpServer.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "ZylHubDatabase.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>

namespace
{
    using DB = ZylHubDatabase;

    /** What the stand-in account and update server answer; shared with the refresh thread. */
    struct FakeWorld
    {
        // Held by FakeSources on the refresh thread and by setFeed, own and the feed test on the
        // test's thread. syncs is atomic and needs no lock.
        std::mutex lock;
        // Returned by each syncUser. The tests expect codes 0 and 7 to give the bare completion
        // message, and any other code to be appended to it.
        int syncCode = 0;
        // Identifiers served as the account's owned products, in this order. ownedProduct uses the
        // position as the product's id.
        std::vector<std::string> owned;
        // Parsed feed wrapped anew by each fetchFeed. While it is null, fetchFeed returns nullptr,
        // which the catalogue treats as a failed fetch.
        std::unique_ptr<juce::XmlElement> feed;
        // Run on the refresh thread inside syncUser. It lets a test hold a refresh mid-sync or
        // watch for a stop request.
        std::function<void()> duringSync;
        // Counts syncUser calls, so that a test can tell how many refreshes really ran.
        std::atomic<int> syncs{ 0 };

        // Replaces the feed under the lock. Text that does not parse fails the test, but ASSERT_NE
        // returns only from setFeed, so the caller goes on with a null feed.
        void setFeed (const juce::String& text)
        {
            const std::lock_guard<std::mutex> l (lock);
            feed = juce::parseXML (text);
            ASSERT_NE (feed, nullptr);
        }
    };

    class FakeSources : public ZylHubRefreshSources
    {
    public:
        // With realFeed true, fetchFeed passes through to the base class's real request, and only
        // the account side stays fake.
        explicit FakeSources (std::shared_ptr<FakeWorld> w, bool realFeed = false)
            : world (std::move (w))
            , useRealFeed (realFeed)
        {
        }

        // Copies the hook and the code under the lock, then runs the hook unlocked. A hook that
        // sleeps for hundreds of milliseconds would otherwise block own and setFeed for that long.
        int syncUser (TeskIdUser&) override
        {
            ++world->syncs;
            std::function<void()> hook;
            int code = 0;
            {
                const std::lock_guard<std::mutex> l (world->lock);
                hook = world->duringSync;
                code = world->syncCode;
            }

            if (hook)
                hook();

            return code;
        }

        int numOwnedProducts (TeskIdUser&) override
        {
            const std::lock_guard<std::mutex> l (world->lock);
            return (int)world->owned.size();
        }

        // Builds a product with the index as text for its id and the owned identifier for its last
        // field. index must be below numOwnedProducts, because vector indexing does no bounds
        // check.
        TeskIdUser::Product ownedProduct (TeskIdUser&, int index) override
        {
            const std::lock_guard<std::mutex> l (world->lock);
            return { std::to_string (index), "product", world->owned[(size_t)index] };
        }

        // Returns a new data source over the stored element on each call, so every refresh parses
        // the same document.
        std::unique_ptr<CRssDataSource> fetchFeed() override
        {
            if (useRealFeed)
                return ZylHubRefreshSources::fetchFeed();

            const std::lock_guard<std::mutex> l (world->lock);

            if (world->feed == nullptr)
                return nullptr;

            auto source = std::make_unique<CRssDataSource>();
            source->setDataSource (world->feed.get());
            return source;
        }

    private:
        std::shared_ptr<FakeWorld> world;
        bool useRealFeed;
    };

    // Records every broadcaster message in arrival order. refresh and the deletion tests compare
    // its size before and after.
    struct MessageLog : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { messages.add (message); }
        juce::StringArray messages;
    };

    // Checks done before each 5 ms slice of the message loop, so a condition that is already true
    // returns at once without pumping. It returns false once timeoutMs has passed with done still
    // false.
    bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    // Always runs the full period, because the condition never turns true. This lets queued async
    // jobs run in tests that expect nothing to arrive.
    void pumpFor (int ms)
    {
        pumpUntil ([] { return false; }, ms);
    }

    // Maps a catalogue name back to its enumerator value through the QmVsts rows, or gives -1 when
    // no row has that name. Section lists can then be compared with DB enumerators.
    int pluginNamed (const std::string& name)
    {
        for (const auto& row : DB::QmVsts())
            if (row.name == name)
                return row.plugin;

        return -1;
    }

    // Builds one RSS item. The values go in without XML escaping, so they must not contain quotes,
    // ampersands or angle brackets. The tests read sparkle:version back as the item's version.
    juce::String item (const juce::String& title, const juce::String& category, const juce::String& version,
                       const juce::String& url)
    {
        return "<item><title>" + title + "</title><category>" + category + "</category>" +
               "<enclosure url=\"" + url + "\" sparkle:version=\"" + version + "\" length=\"1\"/></item>";
    }

    // rss({}) gives a channel with no items. The catalogue reads that as a valid, empty feed, not
    // as a failure.
    juce::String rss (const juce::String& items)
    {
        return "<rss version=\"2.0\"><channel>" + items + "</channel></rss>";
    }

    /** A catalogue wired to a FakeWorld, the sandbox receipt tool and an empty receipts folder. */
    class RefreshTest : public ::testing::Test
    {
    protected:
        void SetUp() override { makeCatalogue (false); }

        void TearDown() override { catalogue.reset(); }

        // The caller must reset the old catalogue first in tests that rebuild it. The listener is
        // added to the new broadcaster so that log keeps receiving messages.
        void makeCatalogue (bool realFeed)
        {
            catalogue = std::make_unique<DB> (std::make_unique<FakeSources> (world, realFeed));
            catalogue->getBroadcaster().addActionListener (&log);
        }

        /** Runs one refresh and returns its completion message. */
        juce::String refresh()
        {
            // Remembers the count, so that only a message arriving after this update counts as its
            // completion.
            const auto before = log.messages.size();
            catalogue->update();
            // On time-out the expectation fails, but the last message so far is still returned; a
            // StringArray gives an empty string for index -1.
            EXPECT_TRUE (pumpUntil ([&] { return log.messages.size() > before; }, 60000));
            return log.messages[log.messages.size() - 1];
        }

        // Written under the lock because the refresh thread may be reading owned at the same
        // moment.
        void own (std::vector<std::string> identifiers)
        {
            const std::lock_guard<std::mutex> l (world->lock);
            world->owned = std::move (identifiers);
        }

        /** The products of a section, by enumerator value, in list order. */
        std::vector<int> section (const std::string& name)
        {
            // Gives an empty list when the catalogue has no table of that name, for example before
            // the first refresh.
            std::vector<int> plugins;

            if (auto* table = catalogue->getReferenceTable (name))
                for (int i = 0; i < table->numPlugins(); ++i)
                    plugins.push_back (
                        pluginNamed (catalogue->pluginName (table->pluginIndexInDatabase (i))));

            return plugins;
        }

        // Lists every entry in catalogue index order as enumerator values. A name with no QmVsts
        // row becomes -1.
        std::vector<int> allEntries()
        {
            std::vector<int> plugins;

            for (int i = 0; i < catalogue->numEntries(); ++i)
                plugins.push_back (pluginNamed (catalogue->pluginName (i)));

            return plugins;
        }

        // Gives the demo products minus the owned ones, sorted. This is what the "demos" section
        // is expected to list once ownership is known. Example: owned {3} keeps every demo except
        // 3.
        static std::vector<int> demoSetWithout (std::set<int> owned)
        {
            std::vector<int> demos;

            for (auto p : DB::demoPlugins())
                if (owned.count (p) == 0)
                    demos.push_back (p);

            std::sort (demos.begin(), demos.end());
            return demos;
        }

        /** A folder whose receipt tool knows no package: each query costs a shell start instead of
            the sandbox tool's interpreter, which keeps a refresh of some twenty products quick. */
        static juce::File quickReceiptTool (const TestSupport::TemporaryDir& dir)
        {
            // The script always exits 1, so each receipt query fails quickly and nothing counts as
            // installed.
            auto tool = dir / "pkgutil";
            tool.replaceWithText ("#!/bin/sh\nexit 1\n", false, false, "\n");
            tool.setExecutePermission (true);
            // Returns the folder; the receiptToolEnv initialiser appends "pkgutil" to get the
            // tool's path.
            return dir.get();
        }

        /** Installs Corvina 1.1.0 and Wrenna 1.7.2 into a sandbox volume of the test's own, as
            "scripts/run --scenario outdated" does (the same script and stand-in tools), and lets
            the sandbox's receipt tool answer for them. */
        void installSandboxSamples()
        {
            // Kept in a member so the sandbox root stays set for the rest of the test, while later
            // refreshes query the tool.
            sampleRoot = std::make_unique<TestSupport::ScopedEnv> ("SANDOLO_SANDBOX_ROOT",
                                                                   sampleVolume.get().getFullPathName());
            const auto images = TestSupport::binaryDir().getChildFile ("sandbox-installers");
            juce::ChildProcess install;
            ASSERT_TRUE (install.start (
                juce::StringArray{ TestSupport::sourceDir()
                                       .getChildFile ("sandbox/installers/install-samples")
                                       .getFullPathName(),
                                   images.getChildFile ("Corvina-1.1.0.dmg").getFullPathName(),
                                   images.getChildFile ("Wrenna-1.7.2.dmg").getFullPathName() }));
            ASSERT_TRUE (install.waitForProcessToFinish (60000));
            // A non-zero exit fails the test and prints the install script's output.
            ASSERT_EQ (install.getExitCode(), 0u) << install.readAllProcessOutput();

            // One listing, then the installed products' details.
            ASSERT_TRUE ((tools / "pkgutil")
                             .replaceWithText ("#!/bin/sh\nexec \"" + TestSupport::sandboxReceiptTool() +
                                                   "\" \"$@\"\n",
                                               false, false, "\n"));
            ASSERT_TRUE ((tools / "pkgutil").setExecutePermission (true));
        }

        // Declared before the ScopedEnv members that use their paths. Members are built in
        // declaration order, so tools already exists when receiptToolEnv's initialiser writes the
        // script into it.
        TestSupport::TemporaryDir receipts, tools, sampleVolume;
        std::unique_ptr<TestSupport::ScopedEnv> sampleRoot;
        // Set before SetUp builds the catalogue, so each refresh uses the always-failing script
        // unless a test rewrites it.
        TestSupport::ScopedEnv receiptToolEnv{
            "SANDOLO_PKGUTIL_PATH", quickReceiptTool (tools).getChildFile ("pkgutil").getFullPathName()
        };
        TestSupport::ScopedEnv receiptsEnv{ "SANDOLO_RECEIPTS_DIR", receipts.get().getFullPathName() };
        // Shared with FakeSources, so the test can change the answers after the catalogue is
        // built.
        std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
        MessageLog log;
        // Declared last, so it is destroyed first. TearDown resets it anyway, before log, which it
        // holds as a listener, and before the folders it reads.
        std::unique_ptr<DB> catalogue;
    };
} // namespace

TEST_F (RefreshTest, WithoutUserOnlyDemosAreListed)
{
    // Not signed in: the refresh is expected to take at least a second, to report the code, and to
    // list every product as a demo with an empty "plugins" table.
    world->syncCode = tesk::lumisto::authorizer::errorNotSignedIn;

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (refresh(), "databaseupdate 2");
    // Unsigned subtraction of the millisecond counter gives the elapsed time directly.
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1000u);

    EXPECT_EQ (section ("demos"), demoSetWithout ({}));
    ASSERT_NE (catalogue->getReferenceTable ("plugins"), nullptr);
    EXPECT_EQ (catalogue->getReferenceTable ("plugins")->numPlugins(), 0);
    EXPECT_EQ (catalogue->numEntries(), 21);
    EXPECT_FALSE (catalogue->isUpdating());

    for (int i = 0; i < catalogue->numEntries(); ++i)
        EXPECT_EQ (catalogue->pluginStatus (i), DB::Demo);
}

TEST_F (RefreshTest, CompletionMessageCarriesFailedSyncCodes)
{
    // Codes 0 and 7 are expected to give the bare message. Any other code, including large ones,
    // follows after a space.
    const std::pair<int, const char*> cases[] = {
        { 0, "databaseupdate" },         { 1, "databaseupdate 1" }, { 3, "databaseupdate 3" },
        { 9999, "databaseupdate 9999" }, { 7, "databaseupdate" },
    };

    for (const auto& [code, message] : cases)
    {
        world->syncCode = code;
        EXPECT_EQ (refresh(), message) << code;
    }
}

TEST_F (RefreshTest, OwnershipIsKnownOnlyOnceAnOwnedListWasReceivedForTheAccount)
{
    using tesk::lumisto::authorizer::errorNone;
    const int corvina = DB::Corvina;

    struct Step
    {
        bool forget; // a sign-in or sign-out before the refresh
        int syncCode;
        bool known;
    };
    const Step steps[] = {
        { false, 9999, false }, // a fresh start whose requests fail: nothing is known
        { false, 1, false },
        { false, 3, false },
        { false, errorNone, true },
        { false, 9999, true }, // the list last received stays
        { false, 1, true },
        { true, 9999, false }, // a new sign-in knows nothing of the new account
                               // yet
        { false, errorNone, true },
        { true, 2, true }, // no account owns nothing
    };

    // Only one product is owned, so after each refresh the entries are that product plus every
    // other demo.
    own ({ "qm.single.corvina" });

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.syncCode) + (step.forget ? " after forgetting" : ""));
        if (step.forget)
            catalogue->forgetOwnedProducts();
        world->syncCode = step.syncCode;
        refresh();

        EXPECT_EQ (catalogue->isOwnershipKnown(), step.known);
        EXPECT_EQ (section ("demos").empty(), ! step.known);

        // Owned rows report owned in every step. The other rows are demo only while a list is
        // known, and unknown otherwise.
        for (int i = 0; i < catalogue->numEntries(); ++i)
        {
            const auto ownership = catalogue->ownership (i);
            if (catalogue->pluginStatus (i) == DB::Owned)
                EXPECT_EQ (ownership, DB::Ownership::owned);
            else
                EXPECT_EQ (ownership, step.known ? DB::Ownership::demo : DB::Ownership::unknown);
        }

        // Every product stays an entry, so that its installed state can be told either way.
        EXPECT_EQ (catalogue->numEntries(), (int)(demoSetWithout ({ corvina }).size() + 1));
    }
}

// The companion entry appears in "plugins" exactly once, and only when the owned rows together
// grant all three products it needs: through one bundle, three singles or two bundles. Missing any
// one of the three keeps it out.
TEST_F (RefreshTest, CompanionNeedsAllThreeOfItsProducts)
{
    const struct
    {
        std::vector<std::string> owned;
        bool companion;
    } cases[] = {
        { { "qm.bundle.trio" }, true },
        { { "qm.single.zephine", "qm.single.xyloe", "qm.single.wrenna" }, true },
        { { "qm.bundle.synth", "qm.bundle.vocal" }, true }, // through any rows
        { { "qm.bundle.synth" }, false },
        { { "qm.single.wrenna", "qm.single.zephine" }, false },
    };

    for (const auto& c : cases)
    {
        own (c.owned);
        refresh();
        const auto owned = section ("plugins");
        EXPECT_EQ (std::count (owned.begin(), owned.end(), (int)DB::TrioLink), c.companion ? 1 : 0)
            << c.owned.front();
    }
}

TEST_F (RefreshTest, OwnedProductsAreListedOnceInEnumeratorOrder)
{
    // Unsorted, overlapping (a bundle and a single row of one of its products), and an identifier
    // the grant table does not know.
    own ({ "qm.single.zephine", "qm.bundle.moxter3", "qm.single.corvina", "qm.not.a.product",
           "qm.bundle.starter", "qm.single.aurelle" });
    EXPECT_EQ (refresh(), "databaseupdate");

    // The expected list after sorting, merging the bundle's overlap with its own single row, and
    // dropping the unknown identifier. It includes the products the bundles grant.
    const std::vector<int> owned{ 0, 1, 3, 4, 5, 26, 28 };
    EXPECT_EQ (section ("plugins"), owned);
    // The demos section is expected to lose exactly the owned values that are demo plugins.
    EXPECT_EQ (section ("demos"), demoSetWithout ({ 3, 4, 5, 26 }));

    const auto entries = allEntries();
    EXPECT_TRUE (std::is_sorted (entries.begin(), entries.end()));
    // Each product appears once, even when several owned rows grant it.
    EXPECT_EQ (std::set<int> (entries.begin(), entries.end()).size(), entries.size())
        << "one entry per product";
    EXPECT_EQ (entries.size(), owned.size() + demoSetWithout ({ 3, 4, 5, 26 }).size());
}

TEST_F (RefreshTest, AccessorsAfterARefresh)
{
    own ({ "qm.bundle.galevox", "qm.single.lumora", "qm.single.aurelle", "qm.single.corvina" });
    refresh();

    const int n = catalogue->numEntries();
    const int corvina = catalogue->pluginIndex ("TESK Corvina");
    ASSERT_GE (corvina, 0);
    EXPECT_EQ (catalogue->pluginName (corvina), "TESK Corvina");
    EXPECT_EQ (catalogue->pluginStatus (corvina), DB::Owned);
    EXPECT_EQ (catalogue->pluginIndex ("tesk corvina"), -1); // names match exactly
    // The product identifier is the installer identifier, which the messages and downloads use.
    EXPECT_EQ (catalogue->productId (corvina), "Corvina");
    EXPECT_EQ (catalogue->productIndex ("Corvina"), corvina);
    EXPECT_EQ (catalogue->productIndex ("TESK Corvina"), -1);
    // productId at index n, one past the end, gives an empty string rather than failing.
    EXPECT_EQ (catalogue->productId (n), "");
    // Table names match case-sensitively, so "Plugins" finds nothing.
    EXPECT_EQ (catalogue->getReferenceTable ("Plugins"), nullptr);

    // installedItem is non-null for indices 0 to n-1 and null on either side of that range.
    EXPECT_NE (catalogue->installedItem (0), nullptr);
    EXPECT_NE (catalogue->installedItem (n - 1), nullptr);
    EXPECT_EQ (catalogue->installedItem (n), nullptr);
    EXPECT_EQ (catalogue->installedItem (-1), nullptr);

    const int lumora = catalogue->pluginIndex ("TESK Lumora");
    // Text colours are per product: black for one, white for another.
    EXPECT_EQ (catalogue->pluginTextColor (lumora), juce::Colour (0, 0, 0));
    EXPECT_EQ (catalogue->pluginTextColor (corvina), juce::Colour (255, 255, 255));

    // A product without a background image gives a null image.
    EXPECT_TRUE (catalogue->pluginBackground (catalogue->pluginIndex ("TESK Aurelle")).isNull());
    const auto galevox = catalogue->pluginBackground (catalogue->pluginIndex ("TESK Galevox"));
    const auto halden = catalogue->pluginBackground (catalogue->pluginIndex ("TESK Halden"));
    EXPECT_TRUE (galevox.isValid());
    EXPECT_EQ (galevox, halden); // the same cached image

    // No feed yet: no product has an item.
    EXPECT_EQ (catalogue->downloadItemInfo (corvina, DataSourceItemKeyURL), "");
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Nothing"), DataSourceItemKeyURL), "");

    // A later refresh replaces the sections; a fresh lookup gives the new one.
    own ({});
    refresh();
    ASSERT_NE (catalogue->getReferenceTable ("plugins"), nullptr);
    EXPECT_EQ (catalogue->getReferenceTable ("plugins")->numPlugins(), 0);
    EXPECT_EQ (catalogue->pluginIndex ("TESK Galevox"), -1);
}

TEST_F (RefreshTest, FeedItemsAreLinkedByTitle)
{
    // The first item whose title matches regardless of case, in a Mac category, regardless of
    // case, is expected to win. The Windows item and the later Mac item are passed over.
    world->setFeed (rss (item ("TESK Corvina", "Windows", "9.0", "http://127.0.0.1/win") +
                         item ("tesk CORVINA", "mac", "1.2.0", "http://127.0.0.1/first") +
                         item ("TESK Corvina", "Mac", "1.3.0", "http://127.0.0.1/second") +
                         item ("TESK Dunelight", "Mac OS", "1.0", "http://127.0.0.1/hidden") +
                         item ("TESK Sandolo", "Mac", "1.3.10", "http://127.0.0.1/hub") +
                         item ("TESK Embra", "Mac", "2.0", "http://127.0.0.1/embra")));
    refresh();

    const int corvina = catalogue->pluginIndex ("TESK Corvina");
    EXPECT_EQ (catalogue->downloadItemInfo (corvina, DataSourceItemKeyURL), "http://127.0.0.1/first");
    EXPECT_EQ (catalogue->downloadItemInfo (corvina, "datasourceitemkeyversion"), "1.2.0");
    // Lookup by product id gives the same item as lookup by index.
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Corvina"), DataSourceItemKeyURL),
               "http://127.0.0.1/first");
    // The item in the "Mac OS" category gives nothing.
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Dunelight"), DataSourceItemKeyURL), "");
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Embra"), DataSourceItemKeyURL),
               "http://127.0.0.1/embra");
    EXPECT_TRUE (catalogue->isNewVersionAvailable()) << "1.3.10 is newer than 1.3.7";
    // The hub's own item sets newVersionURL.
    EXPECT_EQ (catalogue->newVersionURL(), "http://127.0.0.1/hub");

    // The next feed drops Corvina and publishes the running hub's own version.
    world->setFeed (rss (item ("TESK Sandolo", "Mac", "1.3.7.0", "http://127.0.0.1/same") +
                         item ("TESK Embra", "Mac", "2.1", "http://127.0.0.1/embra2")));
    refresh();
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Corvina"), DataSourceItemKeyURL), "");
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Embra"), DataSourceItemKeyVersion), "2.1");
    EXPECT_FALSE (catalogue->isNewVersionAvailable());
    EXPECT_EQ (catalogue->newVersionURL(), "http://127.0.0.1/same");

    // A failed fetch keeps the last feed; a document without channel empties it.
    {
        const std::lock_guard<std::mutex> l (world->lock);
        // With the feed cleared, fetchFeed returns nullptr, and the refresh must keep the previous
        // items.
        world->feed.reset();
    }
    refresh();
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Embra"), DataSourceItemKeyVersion), "2.1");

    // This document parses but has no channel, so the product items are dropped while
    // newVersionURL keeps its last value.
    world->setFeed ("<rss version=\"2.0\"/>");
    refresh();
    EXPECT_EQ (catalogue->downloadItemInfo (std::string ("Embra"), DataSourceItemKeyVersion), "");
    EXPECT_EQ (catalogue->newVersionURL(), "http://127.0.0.1/same") << "no hub item: the last one stays";
}

TEST_F (RefreshTest, TwoQuickUpdatesRunOneRefresh)
{
    // Holds the first refresh inside its sync for 300 ms, so the second update arrives while it is
    // still running.
    world->duringSync = [] { juce::Thread::sleep (300); };

    catalogue->update();
    catalogue->update();
    // One of the two flags must already be set right after update, before any message is pumped.
    EXPECT_TRUE (catalogue->isUpdating() || catalogue->isThreadRunning());

    EXPECT_TRUE (pumpUntil ([&] { return log.messages.size() == 1; }, 60000));
    // Extra pumping gives a second refresh time to show itself, in messages or in the sync count,
    // if one had been queued.
    pumpFor (500);

    EXPECT_EQ (log.messages, juce::StringArray ("databaseupdate"));
    EXPECT_EQ (world->syncs.load(), 1);
}

TEST_F (RefreshTest, DeletingDuringARefreshStopsItQuietly)
{
    std::atomic<bool> entered{ false }, sawStop{ false };
    world->duringSync = [&]
    {
        entered = true;

        // Sleeps in 10 ms steps for up to five seconds, leaving early once the thread is asked to
        // exit. sawStop records which of the two ended the loop.
        for (int i = 0; i < 500 && ! juce::Thread::currentThreadShouldExit(); ++i)
            juce::Thread::sleep (10);

        sawStop = juce::Thread::currentThreadShouldExit();
    };
    own ({ "qm.bundle.complete" });

    catalogue->update();
    ASSERT_TRUE (pumpUntil ([&] { return entered.load(); }, 60000));

    // Destroying the catalogue is expected to ask its thread to stop and to wait for it, so the
    // hook has returned by the next line.
    catalogue.reset();
    EXPECT_TRUE (sawStop) << "the refresh ended by itself, it was not killed";

    // No completion message may arrive once the catalogue is gone.
    pumpFor (300);
    EXPECT_TRUE (log.messages.isEmpty());
}

TEST_F (RefreshTest, DeletingBeforeTheCompletionJobRunsIsSafe)
{
    // The refresh finishes while the message thread is busy; the catalogue goes before its
    // completion job gets to run. The job must then do nothing.
    catalogue->update();
    // The message loop is not pumped while waiting, so the completion job is queued but has not
    // run when the catalogue is destroyed.
    ASSERT_TRUE (catalogue->waitForThreadToExit (60000));
    catalogue.reset();

    pumpFor (400);
    EXPECT_TRUE (log.messages.isEmpty());
}

TEST_F (RefreshTest, UpdateBlockRereadsTheReceipts)
{
    own ({ "qm.single.galevox" });
    refresh();

    const int galevox = catalogue->pluginIndex ("TESK Galevox");
    auto* record = catalogue->installedItem (galevox);
    ASSERT_NE (record, nullptr);
    EXPECT_FALSE (record->mInstalled);

    // A receipt in the JSON form the sandbox tool reads, placed in the folder that
    // SANDOLO_RECEIPTS_DIR names.
    juce::DynamicObject::Ptr receipt = new juce::DynamicObject();
    receipt->setProperty ("package-id", "com.tesk.pkg.Galevox");
    receipt->setProperty ("version", "1.0.8");
    receipt->setProperty ("volume", receipts.get().getFullPathName() + "/");
    receipt->setProperty ("location", "");
    receipt->setProperty ("install-time", 1700000000);
    receipt->setProperty ("files", juce::Array<juce::var>());
    ASSERT_TRUE (
        (receipts / "com.tesk.pkg.Galevox.json").replaceWithText (juce::JSON::toString (receipt.get())));

    // From here on the sandbox's own receipt tool answers.
    const auto sandboxTool = TestSupport::sandboxReceiptTool();
    // Replaces the always-failing script with one that execs the sandbox tool with the same
    // arguments, so receipt queries now succeed.
    ASSERT_TRUE (
        (tools / "pkgutil")
            .replaceWithText ("#!/bin/sh\nexec \"" + sandboxTool + "\" \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE ((tools / "pkgutil").setExecutePermission (true));

    // Indices -1 and numEntries lie outside the catalogue: the callback never runs and the record
    // stays unchanged.
    for (int outside : { -1, catalogue->numEntries() })
    {
        bool called = false;
        catalogue->updateBlock (outside, [&] { called = true; });
        pumpFor (200);
        EXPECT_FALSE (called) << outside;
        EXPECT_FALSE (record->mInstalled) << outside;
    }

    // The tool runs off the message thread: the record changes only when the message thread
    // publishes the answers. Requests made meanwhile are each answered.
    int answered = 0;
    catalogue->updateBlock (0, [&] { ++answered; });
    catalogue->updateBlock (0, [&] { ++answered; });
    EXPECT_FALSE (record->mInstalled);
    // Both callbacks run, and only then does the record show the version read from the receipt.
    ASSERT_TRUE (pumpUntil ([&] { return answered == 2; }, 30000));
    EXPECT_TRUE (record->mInstalled);
    EXPECT_EQ (record->mVersion, "1.0.8");
}

//==============================================================================
namespace
{
    /** Points the update server's base URL somewhere for the life of the object. */
    struct ScopedUpdateServer
    {
        // Copies the current settings, changes only updateBaseURL and installs the copy. The
        // destructor puts back what was current at construction, so overlapping instances must be
        // undone in reverse order.
        explicit ScopedUpdateServer (const juce::String& base)
            : previous (DeploymentSettings::get())
        {
            auto settings = previous;
            settings.updateBaseURL = base;
            DeploymentSettings::set (settings);
        }

        ~ScopedUpdateServer() { DeploymentSettings::set (previous); }

        DeploymentSettings previous;
    };
} // namespace

TEST_F (RefreshTest, SampleFeedFromTheUpdateServer)
{
    juce::String feed;
    // Serves the feed text captured by reference. feed is filled in below once baseURL is known,
    // before any request can come.
    LoopbackHttpServer server (
        [&feed] (const juce::String&, juce::StreamingSocket& client)
        {
            const auto bytes = feed.toUTF8();
            // sizeInBytes counts the terminating null, so the minus one keeps it out of the body.
            LoopbackHttpServer::sendBody (client, "application/rss+xml", bytes.getAddress(),
                                          bytes.sizeInBytes() - 1);
        });
    // Points the sample feed's @BASE_URL@ placeholders at this server.
    feed = TestSupport::sourceDir()
               .getChildFile ("sandbox/feed/feed.xml")
               .loadFileAsString()
               .replace ("@BASE_URL@", server.baseURL());
    ScopedUpdateServer settings (server.baseURL());

    catalogue.reset();
    // Rebuilt with realFeed true, so the refresh sends a real request to the server.
    makeCatalogue (true);
    own ({ "qm.single.corvina" });
    refresh();

    // Exactly one request per refresh, with this path and query.
    ASSERT_EQ (server.requestLines().size(), 1);
    EXPECT_EQ (server.requestLines()[0],
               "GET /softwareupdate/api/v1_0_0_0/products/index.ashx?c=Qm HTTP/1.1");

    const int corvina = catalogue->pluginIndex ("TESK Corvina");
    EXPECT_EQ (catalogue->downloadItemInfo (corvina, DataSourceItemKeyURL),
               (server.baseURL() + "downloads/Corvina-1.2.0.dmg").toStdString());
    EXPECT_EQ (catalogue->downloadItemInfo (corvina, DataSourceItemKeyVersion), "1.2.0");
    EXPECT_FALSE (juce::String (catalogue->downloadItemInfo (corvina, DataSourceItemKeySize)).isEmpty());
    EXPECT_FALSE (
        juce::String (catalogue->downloadItemInfo (corvina, DataSourceItemKeyDescription)).isEmpty());
    EXPECT_FALSE (catalogue->isNewVersionAvailable())
        << "the sample feed publishes the running hub's version";
    EXPECT_EQ (catalogue->newVersionURL(), server.baseURL() + "downloads/Sandolo-1.3.7.dmg");
}

TEST_F (RefreshTest, AFeedThatCannotBeReadIsAFailedRequestNeverAnEmptyFeed)
{
    // What the update server answers, changed between refreshes.
    std::mutex lock;
    juce::String reply;
    LoopbackHttpServer server (
        [&] (const juce::String&, juce::StreamingSocket& client)
        {
            const std::lock_guard<std::mutex> l (lock);
            LoopbackHttpServer::send (client, reply);
        });
    // Builds a raw HTTP reply with the body's UTF-8 byte length and a closed connection after the
    // body.
    const auto answer = [&] (const juce::String& status, const juce::String& body)
    {
        const std::lock_guard<std::mutex> l (lock);
        reply = "HTTP/1.1 " + status + "\r\nContent-Length: " + juce::String (body.getNumBytesAsUTF8()) +
                "\r\nConnection: close\r\n\r\n" + body;
    };
    const auto feed = rss (item ("TESK Corvina", "Mac", "1.2.0", "https://u.example/C.dmg"));
    const auto emptyFeed = rss ({});
    auto settings = std::make_unique<ScopedUpdateServer> (server.baseURL());

    catalogue.reset();
    makeCatalogue (true);
    own ({ "qm.single.corvina" });
    // A fresh catalogue has not read any feed yet.
    EXPECT_EQ (catalogue->feedStatus(), DB::FeedStatus::notYetRead);

    // Before any feed was read, a failed one leaves what is published unknown.
    answer ("503 Service Unavailable", emptyFeed); // a well-formed feed, but an error status
    refresh();
    // A lambda, because the index is looked up again after each refresh.
    const auto corvina = [&] { return catalogue->pluginIndex ("TESK Corvina"); };
    EXPECT_EQ (catalogue->feedStatus(), DB::FeedStatus::unreadable);
    EXPECT_TRUE (catalogue->feedFailed());
    EXPECT_FALSE (catalogue->isFeedKnown());
    EXPECT_TRUE (catalogue->feedProblem().contains ("503")) << catalogue->feedProblem();
    EXPECT_EQ (catalogue->downloadItemInfo (corvina(), DataSourceItemKeyVersion), "");

    answer ("200 OK", feed);
    refresh();
    EXPECT_EQ (catalogue->feedStatus(), DB::FeedStatus::read);
    EXPECT_FALSE (catalogue->feedFailed());
    EXPECT_TRUE (catalogue->feedProblem().isEmpty());
    EXPECT_EQ (catalogue->downloadItemInfo (corvina(), DataSourceItemKeyVersion), "1.2.0");

    // Every way of not reading it is a failure, and keeps the last feed read for the lookups.
    const struct
    {
        const char* status;
        juce::String body;
        DB::FeedStatus expected;
    } failures[] = {
        { "404 Not Found", "<html><body>gone</body></html>", DB::FeedStatus::unreadable },
        { "500 Internal Server Error", emptyFeed, DB::FeedStatus::unreadable },
        { "200 OK", "Service temporarily unavailable", DB::FeedStatus::unreadable },
    };
    for (auto& f : failures)
    {
        SCOPED_TRACE (f.status + juce::String (" ") + f.body);
        answer (f.status, f.body);
        refresh();
        EXPECT_EQ (catalogue->feedStatus(), f.expected);
        EXPECT_TRUE (catalogue->isFeedKnown());
        EXPECT_EQ (catalogue->downloadItemInfo (corvina(), DataSourceItemKeyVersion), "1.2.0");
    }

    settings.reset(); // restores the settings before the next takes them as its previous ones
    // A loopback port with nothing listening is expected to give noConnection rather than
    // unreadable.
    settings = std::make_unique<ScopedUpdateServer> (
        "http://127.0.0.1:" + juce::String (ShellTestSupport::closedLoopbackPort()) + "/");
    refresh();
    EXPECT_EQ (catalogue->feedStatus(), DB::FeedStatus::noConnection);
    EXPECT_TRUE (catalogue->feedFailed());

    // A feed that is read and publishes nothing is no failure.
    settings.reset();
    settings = std::make_unique<ScopedUpdateServer> (server.baseURL());
    // A 200 reply with a valid, empty feed counts as read, so the old item is dropped instead of
    // kept.
    answer ("200 OK", emptyFeed);
    refresh();
    EXPECT_EQ (catalogue->feedStatus(), DB::FeedStatus::read);
    EXPECT_EQ (catalogue->downloadItemInfo (corvina(), DataSourceItemKeyVersion), "");
}

TEST (RefreshFeedRequest, UnreachableServerGivesNothing)
{
    // A port that was just free on the loopback address, so nothing answers there.
    int port = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }

    ScopedUpdateServer settings ("http://127.0.0.1:" + juce::String (port) + "/");
    // The real fetch is expected to give nullptr when the connection is refused.
    EXPECT_EQ (ZylHubRefreshSources().fetchFeed(), nullptr);
}

TEST (RefreshFeedRequest, StopRequestCancelsAStalledFetch)
{
    // A server that takes the connection and never answers.
    juce::StreamingSocket silent;
    // Nothing accepts or answers on this listener, so the request waits for a reply.
    ASSERT_TRUE (silent.createListener (0, "127.0.0.1"));
    ScopedUpdateServer settings ("http://127.0.0.1:" + juce::String (silent.getBoundPort()) + "/");

    struct Fetcher : public juce::Thread
    {
        Fetcher()
            : juce::Thread ("fetch")
        {
        }
        void run() override
        {
            gotDocument = ZylHubRefreshSources().fetchFeed() != nullptr;
            finished = true;
        }
        std::atomic<bool> finished{ false }, gotDocument{ false };
    } fetcher;

    fetcher.startThread();
    // Half a second is far below the default stall limit, so the fetch must still be waiting.
    juce::Thread::sleep (500);
    EXPECT_FALSE (fetcher.finished) << "the server never answers";

    const auto start = juce::Time::getMillisecondCounter();
    // stopThread asks the thread to exit and waits up to 2.5 s. The fetch is expected to see the
    // request and return before then, with no document.
    EXPECT_TRUE (fetcher.stopThread (2500)) << "the fetch ended by itself, it was not killed";
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2500u);
    EXPECT_TRUE (fetcher.finished);
    EXPECT_FALSE (fetcher.gotDocument);
}

TEST_F (RefreshTest, OutdatedSandboxScenarioLeavesOwnedProductsNeedingAnUpdate)
{
    ASSERT_NO_FATAL_FAILURE (installSandboxSamples());

    // The base URL only fills the feed's links, and no link is followed in this test.
    world->setFeed (TestSupport::sourceDir()
                        .getChildFile ("sandbox/feed/feed.xml")
                        .loadFileAsString()
                        .replace ("@BASE_URL@", "http://127.0.0.1:18080/"));
    own ({ "qm.bundle.starter", "qm.single.wrenna" });
    refresh();

    // For each installed sample, the record must be installed at the script's version and compare
    // as older than the feed's version, so an update is offered.
    for (auto [name, installed] :
         { std::pair{ "TESK Corvina", "1.1.0" }, std::pair{ "TESK Wrenna", "1.7.2" } })
    {
        const int index = catalogue->pluginIndex (name);
        ASSERT_GE (index, 0) << name;
        EXPECT_EQ (catalogue->pluginStatus (index), DB::Owned) << name;
        auto* record = catalogue->installedItem (index);
        ASSERT_NE (record, nullptr) << name;
        EXPECT_TRUE (record->mInstalled) << name;
        EXPECT_EQ (record->mVersion, juce::String (installed)) << name;
        EXPECT_GT (record->CompareVersion (catalogue->downloadItemInfo (index, DataSourceItemKeyVersion)), 0)
            << name;
    }

    // An entry that was not installed reads as not installed. installedItem must give non-null
    // here, or this line would dereference null.
    EXPECT_FALSE (catalogue->installedItem (catalogue->pluginIndex ("TESK Dunelight"))->mInstalled);
}

TEST_F (RefreshTest, WithoutTheOwnedListWhatIsInstalledIsStillListed)
{
    // Installed: Corvina and Wrenna.
    ASSERT_NO_FATAL_FAILURE (installSandboxSamples());

    // Offline, or the service failing, before any owned list arrived: what is installed shows
    // (and can be removed), nothing is offered as a demo.
    for (const int code : { 1, 9999 })
    {
        SCOPED_TRACE (code);
        world->syncCode = code;
        refresh();
        EXPECT_FALSE (catalogue->isOwnershipKnown());
        EXPECT_EQ (section ("plugins"), (std::vector<int>{ DB::Corvina, DB::Wrenna }));
        EXPECT_TRUE (section ("demos").empty());
    }

    // Once the list is known, installed demos are demos again.
    world->syncCode = 0;
    refresh();
    EXPECT_TRUE (section ("plugins").empty());
    const auto demos = section ("demos");
    EXPECT_NE (std::find (demos.begin(), demos.end(), (int)DB::Corvina), demos.end());
}

TEST (RefreshFeedRequest, OversizedOrDeeplyNestedFeedGivesNothing)
{
    // The fetch must refuse both documents. The second is well-formed but padded past nine
    // mebibytes, so its size alone must make the fetch give nothing.
    const juce::String feeds[] = {
        "<rss><channel>" + juce::String::repeatedString ("<a>", 300000), // overflows the XML reader's stack
        "<rss><channel>" + juce::String::repeatedString (" ", 9 * 1024 * 1024) + "</channel></rss>",
    };

    for (const auto& feed : feeds)
    {
        // A new server for each document, serving its bytes without a terminating null.
        LoopbackHttpServer server (
            [&feed] (const juce::String&, juce::StreamingSocket& client)
            {
                LoopbackHttpServer::sendBody (client, "application/rss+xml", feed.toRawUTF8(),
                                              feed.getNumBytesAsUTF8());
            });
        ScopedUpdateServer settings (server.baseURL());
        EXPECT_EQ (ZylHubRefreshSources().fetchFeed(), nullptr) << feed.substring (0, 30);
    }
}

TEST (RefreshFeedRequest, SilentOrEndlessServerIsGivenUp)
{
    ZylHubRefreshSources sources;
    EXPECT_EQ (sources.feedStallTimeoutMs, 20000) << "the account requests' time-out";
    EXPECT_EQ (sources.feedTotalTimeoutMs, 60000);

    // Shorter limits, so the test need not wait as long as the hub does.
    // Ten times the trickle's pace below, so that a loaded machine does not make it a stall.
    sources.feedStallTimeoutMs = 2000;
    // The total limit is three times the stall limit, so the two cases below can tell which limit
    // ended the fetch.
    sources.feedTotalTimeoutMs = 6000;

    // Returns the elapsed milliseconds of one fetch, which must give nothing.
    const auto timedFetch = [&sources]
    {
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_EQ (sources.fetchFeed(), nullptr);
        return juce::Time::getMillisecondCounter() - start;
    };

    {
        // Takes the connection and never answers.
        juce::StreamingSocket silent;
        ASSERT_TRUE (silent.createListener (0, "127.0.0.1"));
        ScopedUpdateServer settings ("http://127.0.0.1:" + juce::String (silent.getBoundPort()) + "/");
        const auto elapsed = timedFetch();
        // The silent server must be given up at the stall limit, allowing 100 ms of timer slack,
        // and well before the total limit.
        EXPECT_GE (elapsed, 1900u);
        EXPECT_LT (elapsed, 5900u);
    }

    {
        // Answers one byte at a time, never stalling long enough for the first limit.
        LoopbackHttpServer trickle (
            [] (const juce::String&, juce::StreamingSocket& client)
            {
                // Stops when the client has already gone.
                if (! LoopbackHttpServer::send (
                        client, "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n\r\n"))
                    return;

                // Sends up to 100 spaces, 200 ms apart, for about 20 s in all. Each gap is far
                // below the 2 s stall limit, so only the 6 s total limit can end the fetch.
                for (int i = 0; i < 100 && LoopbackHttpServer::send (client, " "); ++i)
                    juce::Thread::sleep (200);
            });
        ScopedUpdateServer settings (trickle.baseURL());
        const auto elapsed = timedFetch();
        // Far short of the 20 s the trickle would last, with room for a loaded machine.
        EXPECT_GE (elapsed, 5900u);
        EXPECT_LT (elapsed, 15000u);
    }
}
