#include <gtest/gtest.h>

#include "ActionMessage.h"
#include "CAuth.h"
#include "InstalledPackageBase.h"
#include "ShellTestSupport.h"
#include "LoopbackHttpServer.h"
#include "QmDownloadCellComponent.h"
#include "QmPluginTitleCellComponent.h"
#include "CDataSource.h"
#include "TestSupport.h"
#include "UninstallerComponent.h"
#include "YourProductComponent.h"
#include "ZylHubDatabase.h"
#include "ZylHubDownloader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

struct YourProductComponentTestAccess
{
    static bool overlayVisible (YourProductComponent& page) { return page.busyOverlay->isVisible(); }
    static juce::String overlayText (YourProductComponent& page) { return page.busyOverlay->getActivity(); }
    static int selectedIndex (YourProductComponent& page) { return page.selectedIndex; }

    static juce::ListBox& listBox (YourProductComponent& page) { return *page.listBox; }

    /** The product cell the list box shows for a row, or null. */
    static QmDownloadCellComponent* cellAtRow (YourProductComponent& page, int row)
    {
        return dynamic_cast<QmDownloadCellComponent*> (page.listBox->getComponentForRowNumber (row));
    }
};

namespace
{
    using RowKind = YourProductComponent::RowKind;

    /** The privileged helpers among this test process's children, not yet reaped ones included. */
    int helperProcessesOfThisTest()
    {
        int count = 0;
        for (auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            if (! entry.getFileName().containsOnly ("0123456789"))
                continue;

            // "pid (name) state ppid ...": the name may hold anything, so fields are read after
            // its last ")". The kernel keeps the first 15 bytes of the name.
            std::ifstream file ((entry.getFullPathName() + "/stat").toStdString());
            std::string stat ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
            auto open = stat.find ('('), close = stat.rfind (')');
            if (open == std::string::npos || close == std::string::npos)
                continue;

            std::istringstream rest (stat.substr (close + 1));
            std::string state;
            long parent = 0;
            rest >> state >> parent;
            if (parent == (long)getpid() && stat.substr (open + 1, close - open - 1) == "sandolo-privile")
                ++count;
        }
        return count;
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return ShellTestSupport::pumpUntil (condition, timeoutMs);
    }

    /** A record whose state the test sets; it queries nothing. */
    struct FixedRecord : InstalledPackageBase
    {
        FixedRecord (bool installed, const juce::String& version)
        {
            mInstalled = installed;
            mVersion = version;
        }

        void CheckVersion() override {}
        juce::String setPackageDir (const juce::String&) override { return {}; }
        bool existsPackage() override { return mInstalled; }
        void CheckFilesAndDirectories() override {}
        void CheckOtherFilesAndDirectories() override {}
    };

    /** The fake catalogue's product identifier: the name without the maker's "TESK ", so that
        a test sees which of the two the page and the download manager go by. */
    std::string idOf (const std::string& name)
    {
        return juce::String (name).fromFirstOccurrenceOf ("TESK ", false, false).toStdString();
    }

    struct Entry
    {
        std::string name;
        int status = ZylHubDatabase::Owned;
        std::unique_ptr<FixedRecord> record;
        std::string latest, url;
    };

    /** A catalogue with fixed entries and sections that records what the page asks of it. */
    class FakeModel : public ProductPagesModel
    {
    public:
        int add (const std::string& name, int status, std::optional<std::pair<bool, juce::String>> record,
                 const std::string& latest = {})
        {
            Entry e;
            e.name = name;
            e.status = status;
            if (record)
                e.record = std::make_unique<FixedRecord> (record->first, record->second);
            e.latest = latest;
            e.url = "https://updates.example/" + name + ".dmg";
            entries.push_back (std::move (e));

            const auto index = (int)entries.size() - 1;
            (status == ZylHubDatabase::Demo ? demos : owned)->push_back (index);
            return index;
        }

        std::optional<std::vector<int>> section (const std::string& name) override
        {
            return name == "plugins" ? owned : name == "demos" ? demos : std::nullopt;
        }

        std::string pluginName (int index) override { return entries[(size_t)index].name; }
        int pluginStatus (int index) override { return entries[(size_t)index].status; }
        juce::Colour pluginTextColor (int) override { return juce::Colours::white; }
        juce::Image pluginBackground (int, int) override { return {}; }

        InstalledPackageBase* installedItem (int index) override
        {
            if (index < 0 || index >= (int)entries.size())
                return nullptr;
            return entries[(size_t)index].record.get();
        }

        std::string productId (int index) override { return idOf (entries[(size_t)index].name); }

        int pluginIndex (const std::string& name)
        {
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].name == name)
                    return (int)i;
            return -1;
        }

        std::string downloadItemInfo (int index, const juce::String& key) override
        {
            const auto& e = entries[(size_t)index];
            if (key == DataSourceItemKeyVersion)
                return e.latest;
            if (key == DataSourceItemKeyURL)
                return e.latest.empty() ? std::string() : e.url;
            return {};
        }

        void updateBlock (int index, std::function<void()> whenRead) override
        {
            updateBlockCalls.push_back (index);
            if (whenRead != nullptr)
                whenRead();
        }
        void update() override { ++updateCalls; }
        bool isRefreshRunning() override { return refreshRunning; }
        bool feedFailed() override { return feedUnread; }
        bool isUpdating() override { return updating; }
        std::string username() override { return "Ada Example"; }
        std::string usermail() override { return "ada@example.com"; }
        juce::Image useravatar() override { return {}; }

        std::unique_ptr<CAuth> requestAdministratorRights() override
        {
            ++rightsRequests;
            return std::make_unique<CAuth>();
        }

        /** A record of its own with the state of the product's record, named by its package. */
        std::unique_ptr<InstalledPackageBase> recordForRemoval (const std::string& name) override
        {
            const auto index = pluginIndex (name);
            if (index < 0 || entries[(size_t)index].record == nullptr)
                return nullptr;
            const auto& original = *entries[(size_t)index].record;
            auto copy = std::make_unique<FixedRecord> (original.mInstalled, original.mVersion);
            copy->mPackage = name;
            return copy;
        }

        void removePackage (InstalledPackageBase& record, CAuth* auth) override
        {
            std::lock_guard<std::mutex> lock (removedLock);
            removed.push_back (record.mPackage.toStdString());
            removedWithRights = auth != nullptr && auth->mAuthorized;
            helpersDuringRemoval = helperProcessesOfThisTest();
        }

        std::optional<std::vector<int>> owned = std::vector<int>(), demos = std::vector<int>();
        std::vector<Entry> entries;
        std::vector<int> updateBlockCalls;
        std::atomic<int> updateCalls{ 0 };
        std::atomic<bool> refreshRunning{ false }, updating{ false };
        bool feedUnread = false;
        int rightsRequests = 0;

        std::mutex removedLock;
        std::vector<std::string> removed; // the products whose (copied) records were removed
        bool removedWithRights = false;
        int helpersDuringRemoval = 0;
    };

    /** A product list over a fake catalogue and a private download manager, with a private home. */
    struct ProductListFixture : ::testing::Test
    {
        ProductListFixture()
            : downloader (ZylHubDownloader::CatalogueLookup{ [this] (const std::string& name)
                                                             {
                                                                 lookedUp.push_back (name);
                                                                 return std::string();
                                                             },
                                                             [] (const std::string&)
                                                             { return std::string(); },
                                                             [] (const std::string&) { return false; } })
        {
        }

        YourProductComponent& page()
        {
            if (pagePtr == nullptr)
                pagePtr = std::make_unique<YourProductComponent> (&layoutBroadcaster, model, downloader);
            return *pagePtr;
        }

        /** Fills a fresh cell for a catalogue index. */
        std::unique_ptr<QmDownloadCellComponent> cellFor (int index)
        {
            auto cell = std::make_unique<QmDownloadCellComponent> (page().getProductListBroadcaster());
            page().configurePluginTableCell (*cell, index);
            return cell;
        }

        static void dispatchPendingMessages() { TestSupport::dispatchPendingMessages(); }

        TestSupport::TemporaryDir home;
        TestSupport::ScopedEnv homeEnv{ "HOME", home.get().getFullPathName() };
        std::vector<std::string> lookedUp;
        ZylHubDownloader downloader;
        juce::ActionBroadcaster layoutBroadcaster;
        std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
        std::unique_ptr<YourProductComponent> pagePtr;
    };

    const auto installed = [] (const char* version)
    { return std::make_optional (std::make_pair (true, juce::String (version))); };
    const auto notInstalled = std::make_optional (std::make_pair (false, juce::String ("N/A")));
    const std::optional<std::pair<bool, juce::String>> noRecord;
} // namespace

TEST (ProductListRows, MapOwnedProductsPlaceholderTitleAndDemos)
{
    struct Case
    {
        int owned, demos;
        std::vector<std::pair<RowKind, int>> rows;
    };

    const Case cases[] = {
        { 3,
          2,
          { { RowKind::owned, 0 },
            { RowKind::owned, 1 },
            { RowKind::owned, 2 },
            { RowKind::demoTitle, -1 },
            { RowKind::demo, 0 },
            { RowKind::demo, 1 } } },
        { 0,
          2,
          { { RowKind::placeholder, -1 },
            { RowKind::demoTitle, -1 },
            { RowKind::demo, 0 },
            { RowKind::demo, 1 } } },
        { 0, 0, { { RowKind::placeholder, -1 } } },
        { 2, 0, { { RowKind::owned, 0 }, { RowKind::owned, 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.owned) + " owned, " + juce::String (c.demos) + " demos");
        const auto numRows = YourProductComponent::numRowsFor (c.owned, c.demos);
        ASSERT_EQ (numRows, (int)c.rows.size());

        for (int row = 0; row < numRows; ++row)
            EXPECT_EQ (YourProductComponent::rowFor (row, c.owned, c.demos), c.rows[(size_t)row])
                << "row " << row;

        EXPECT_EQ (YourProductComponent::rowFor (numRows, c.owned, c.demos).first, RowKind::none);
    }
}

TEST_F (ProductListFixture, RowsBuildTheirComponentsAndReuseMatchingOnes)
{
    for (auto name : { "TESK Brisa", "TESK Corvina", "TESK Dunelight" })
        model->add (name, ZylHubDatabase::Owned, installed ("1.0.0"), "1.0.0");
    const auto firstDemo = model->add ("TESK Galevox", ZylHubDatabase::Demo, notInstalled);
    model->add ("TESK Halden", ZylHubDatabase::Demo, notInstalled);

    ASSERT_EQ (page().getNumRows(), 6);

    std::unique_ptr<juce::Component> demoRow (page().refreshComponentForRow (4, false, nullptr));
    auto* demoCell = dynamic_cast<QmDownloadCellComponent*> (demoRow.get());
    ASSERT_NE (demoCell, nullptr);
    EXPECT_EQ (demoCell->productIndex, firstDemo);
    EXPECT_EQ (demoCell->nameLabel.getText(), "TESK Galevox");

    // A product row reuses a product cell and refills it for its own product.
    auto* reused = page().refreshComponentForRow (1, false, demoRow.release());
    demoRow.reset (reused);
    ASSERT_EQ (reused, demoCell);
    EXPECT_EQ (demoCell->nameLabel.getText(), "TESK Corvina");

    // The title row replaces a product cell with its own component.
    demoRow.reset (page().refreshComponentForRow (3, false, demoRow.release()));
    EXPECT_NE (dynamic_cast<QmPluginTitleCellComponent*> (demoRow.get()), nullptr);

    // Beyond the last row there is nothing.
    EXPECT_EQ (page().refreshComponentForRow (6, false, demoRow.release()), nullptr);
}

TEST_F (ProductListFixture, EmptyOwnedSectionShowsAPlaceholderAndMissingSectionsNoRows)
{
    model->add ("TESK Galevox", ZylHubDatabase::Demo, notInstalled);

    ASSERT_EQ (page().getNumRows(), 3);
    std::unique_ptr<juce::Component> placeholder (page().refreshComponentForRow (0, false, nullptr));
    ASSERT_NE (placeholder, nullptr);
    EXPECT_EQ (dynamic_cast<QmDownloadCellComponent*> (placeholder.get()), nullptr);
    EXPECT_EQ (dynamic_cast<QmPluginTitleCellComponent*> (placeholder.get()), nullptr);

    model->demos.reset();
    EXPECT_EQ (page().getNumRows(), 0);
    EXPECT_EQ (page().refreshComponentForRow (0, false, placeholder.release()), nullptr);
}

TEST_F (ProductListFixture, RowLookFollowsRecordFeedAndDownload)
{
    enum Look
    {
        menuOnly,
        button,
        progress
    };

    struct Case
    {
        const char* what;
        int status;
        std::optional<std::pair<bool, juce::String>> record;
        std::string latest;
        std::optional<int> downloadState;
        double fraction;
        Look look;
        const char* buttonText;
        const char* versionLine;
        double progressValue;
    };

    const Case cases[] = {
        { "installed, feed equal",
          ZylHubDatabase::Owned,
          installed ("1.2.0"),
          "1.2.0",
          {},
          0,
          menuOnly,
          "",
          "version 1.2.0 installed",
          0 },
        { "installed, feed newer",
          ZylHubDatabase::Owned,
          installed ("1.2.0"),
          "1.3.0",
          {},
          0,
          button,
          "Update",
          "version 1.2.0 installed",
          0 },
        { "installed, no feed item",
          ZylHubDatabase::Owned,
          installed ("1.2.0"),
          "",
          {},
          0,
          menuOnly,
          "",
          "version 1.2.0 installed",
          0 },
        { "installed demo",
          ZylHubDatabase::Demo,
          installed ("2.0"),
          "2.0",
          {},
          0,
          menuOnly,
          "",
          "Demo version 2.0 installed",
          0 },
        { "owned, missing",
          ZylHubDatabase::Owned,
          notInstalled,
          "1.0",
          {},
          0,
          button,
          "Download",
          "Not installed",
          0 },
        { "demo, missing",
          ZylHubDatabase::Demo,
          notInstalled,
          "1.0",
          {},
          0,
          button,
          "Try Demo",
          "Not installed",
          0 },
        { "downloading half", ZylHubDatabase::Owned, notInstalled, "1.0", ZylHubDownloader::stateDownloading,
          0.5, progress, "", "Not installed", 0.5 },
        { "downloading nearly done", ZylHubDatabase::Owned, notInstalled, "1.0",
          ZylHubDownloader::stateDownloading, 0.995, progress, "", "Not installed", 1.1 },
        // A row never shows the menu beside "Not installed" or the version it replaced: until the
        // re-read receipt says the product is installed at the published version, the installer's
        // end is shown as busy stripes.
        { "installer ran, receipt not yet re-read", ZylHubDatabase::Owned, notInstalled, "1.0",
          ZylHubDownloader::stateInstallerRan, 1.0, progress, "", "Not installed", 1.1 },
        { "installer ran and was cancelled", ZylHubDatabase::Owned, notInstalled, "1.0",
          ZylHubDownloader::stateDone, 1.0, progress, "", "Not installed", 1.1 },
        { "update installed, receipt still old", ZylHubDatabase::Owned, installed ("1.0"), "1.1",
          ZylHubDownloader::stateDone, 1.0, progress, "", "version 1.0 installed", 1.1 },
        { "update installed, receipt re-read", ZylHubDatabase::Owned, installed ("1.1"), "1.1",
          ZylHubDownloader::stateDone, 1.0, menuOnly, "", "version 1.1 installed", 1.1 },
        { "download failed", ZylHubDatabase::Owned, notInstalled, "1.0", ZylHubDownloader::stateFailed, 0.3,
          button, "Download", "Not installed", 0.3 },
        { "failed update", ZylHubDatabase::Owned, installed ("1.0"), "1.1",
          ZylHubDownloader::stateDownloadFailed, 0.2, button, "Update", "version 1.0 installed", 0.2 },
    };

    auto& cellBroadcaster = page().getProductListBroadcaster();
    QmDownloadCellComponent reusedCell (cellBroadcaster);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = std::string ("TESK Case ") + c.what;
        const auto index = model->add (name, c.status, c.record, c.latest);

        if (c.downloadState)
        {
            auto* item = downloader.applyDownload (idOf (name));
            ASSERT_NE (item, nullptr);
            item->state_ = *c.downloadState;
            item->progress_ = c.fraction;
        }

        // The same cell is refilled for every case, as the list reuses its rows.
        page().configurePluginTableCell (reusedCell, index);

        EXPECT_EQ (reusedCell.menuButton.isVisible(), c.look == menuOnly);
        EXPECT_EQ (reusedCell.actionButton.isVisible(), c.look == button);
        EXPECT_EQ (reusedCell.progressBar->isVisible(), c.look == progress);
        if (c.look == button)
        {
            EXPECT_EQ (reusedCell.actionButton.getButtonText(), c.buttonText);
        }
        EXPECT_EQ (reusedCell.versionLabel.getText(), c.versionLine);
        EXPECT_DOUBLE_EQ (reusedCell.progressValue, c.progressValue);
        EXPECT_EQ (reusedCell.nameLabel.getText(), juce::String (name));
    }
}

TEST_F (ProductListFixture, AFeedThatCouldNotBeReadIsSaidOnEveryInstalledRowNeverUpToDate)
{
    model->feedUnread = true;
    const auto corvina = model->add ("TESK Corvina", ZylHubDatabase::Owned, installed ("1.1.0"));
    const auto embra = model->add ("TESK Embra", ZylHubDatabase::Owned, notInstalled);
    const auto wrenna = model->add ("TESK Wrenna", ZylHubDatabase::Owned, installed ("1.7.2"), "1.8.0");

    EXPECT_EQ (cellFor (corvina)->versionLabel.getText(), "version 1.1.0 installed, update check failed");
    EXPECT_EQ (cellFor (embra)->versionLabel.getText(), "Not installed");
    // What an earlier feed published still offers its update.
    EXPECT_EQ (cellFor (wrenna)->versionLabel.getText(), "version 1.7.2 installed, update check failed");
    EXPECT_EQ (cellFor (wrenna)->actionButton.getButtonText(), "Update");

    model->feedUnread = false;
    EXPECT_EQ (cellFor (corvina)->versionLabel.getText(), "version 1.1.0 installed");
}

TEST_F (ProductListFixture, EntryWithoutRecordShowsDashesAndTheMenu)
{
    const auto index = model->add ("TESK Norvane", ZylHubDatabase::Owned, noRecord);
    const auto cell = cellFor (index);

    EXPECT_EQ (cell->nameLabel.getText(), "----");
    EXPECT_EQ (cell->versionLabel.getText(), "");
    EXPECT_EQ (cell->productIndex, index);
    EXPECT_TRUE (cell->menuButton.isVisible());
    EXPECT_FALSE (cell->actionButton.isVisible());
}

TEST_F (ProductListFixture, DownloadAllCollectsMissingAndOutdatedOwnedProducts)
{
    model->add ("TESK Moxter 3", ZylHubDatabase::Owned, installed ("3.0"), "3.1");
    model->add ("TESK Moxter 3 Plugins", ZylHubDatabase::Owned, notInstalled, "3.1");
    model->add ("TESK Corvina", ZylHubDatabase::Owned, installed ("1.2.0"), "1.2.0");
    model->add ("TESK Dunelight", ZylHubDatabase::Owned, notInstalled, "2.0");
    model->add ("TESK Embra", ZylHubDatabase::Owned, installed ("1.0"), "1.0.1");
    model->add ("TESK Fjordan", ZylHubDatabase::Owned, noRecord, "1.0");
    model->add ("TESK Galevox", ZylHubDatabase::Demo, notInstalled, "1.0");

    const std::vector<std::pair<std::string, std::string>> expected = {
        { "TESK Dunelight", "https://updates.example/TESK Dunelight.dmg" },
        { "TESK Embra", "https://updates.example/TESK Embra.dmg" },
    };
    EXPECT_EQ (page().collectUpdates(), expected);

    FakeModel upToDate;
    upToDate.add ("TESK Corvina", ZylHubDatabase::Owned, installed ("1.2.0"), "1.2.0");
    upToDate.add ("TESK Moxter 3", ZylHubDatabase::Owned, installed ("3.0"), "3.1");
    model->owned = upToDate.owned;
    model->entries = std::move (upToDate.entries);
    EXPECT_TRUE (page().collectUpdates().empty());
}

TEST_F (ProductListFixture, OneUpdateRuleForTheWindowTheLayoutAndTheCommandLine)
{
    // The window's list (collectUpdates, through its model) and the catalogue's rule (which the
    // layout's "Download all updates" and "sandolo-cli update --all" take their entries from)
    // agree on every case.
    struct Case
    {
        const char* name;
        int status;
        std::optional<std::pair<bool, juce::String>> record;
        const char* latest;
        bool needs;
    };
    const Case cases[] = {
        { "TESK Corvina", ZylHubDatabase::Owned, installed ("1.1.0"), "1.2.0", true },
        { "TESK Dunelight", ZylHubDatabase::Owned, notInstalled, "2.0", true },
        { "TESK Istra", ZylHubDatabase::Owned, notInstalled, "", true },
        { "TESK Embra", ZylHubDatabase::Owned, installed ("1.2.0"), "1.2.0", false },
        { "TESK Halden", ZylHubDatabase::Owned, installed ("2.0"), "1.9", false },
        { "TESK Jovell", ZylHubDatabase::Owned, installed ("1.0"), "", false },
        { "TESK Fjordan", ZylHubDatabase::Owned, noRecord, "1.0", false },
        { "TESK Moxter 3", ZylHubDatabase::Owned, installed ("3.0"), "3.1", false },
        { "TESK Moxter 3 Plugins", ZylHubDatabase::Owned, notInstalled, "3.1", false },
        { "TESK Galevox", ZylHubDatabase::Demo, notInstalled, "1.0", false },
        { "TESK Kestrin", ZylHubDatabase::Demo, installed ("1.0"), "1.1", false },
    };

    std::vector<std::string> expected;
    for (const auto& c : cases)
    {
        const auto index = model->add (c.name, c.status, c.record, c.latest);
        EXPECT_EQ (ZylHubDatabase::needsUpdate (c.status, c.name, model->installedItem (index), c.latest),
                   c.needs)
            << c.name;
        if (c.needs)
            expected.push_back (c.name);
    }

    std::vector<std::string> collected;
    for (const auto& [name, url] : page().collectUpdates())
        collected.push_back (name);
    EXPECT_EQ (collected, expected);
}

SANDOLO_DISPLAY_TEST_F (ProductListFixture, RowClicksStartDownloadsByIdentifierAndCompletionsRereadState)
{
    const auto trioLink = model->add ("TESK Trio Link", ZylHubDatabase::Owned, notInstalled, "1.0");
    auto& broadcaster = page().getProductListBroadcaster();
    const auto cell = cellFor (trioLink);

    // The row's button names the product by its identifier, not by the label it shows. The
    // product has no published address, so the start fails: the manager forgets the download
    // again and the row can offer the button once more.
    cell->actionButton.triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (lookedUp, std::vector<std::string>{ "Trio Link" });
    EXPECT_EQ (downloader.find ("Trio Link"), nullptr);

    // Texts that name no listed product, or that the codec does not read, start nothing.
    lookedUp.clear();
    for (const auto* text : { "download TESK Trio Link", "Download Trio Link", "download  Trio Link" })
        broadcaster.sendActionMessage (text);
    dispatchPendingMessages();
    EXPECT_TRUE (lookedUp.empty());

    // A product whose download is under way is not started again.
    downloader.applyDownload ("Trio Link")->state_ = ZylHubDownloader::stateDownloading;
    lookedUp.clear();
    ActionMessage::send (broadcaster, ActionMessage::Kind::download, "Trio Link");
    dispatchPendingMessages();
    EXPECT_TRUE (lookedUp.empty());
    EXPECT_EQ (downloader.find ("Trio Link")->state_.load(), ZylHubDownloader::stateDownloading);

    ActionMessage::send (downloader.getBroadcaster(), ActionMessage::Kind::downloadCompleted);
    dispatchPendingMessages();
    EXPECT_EQ (model->updateBlockCalls, std::vector<int>{ 0 });
}

TEST_F (ProductListFixture, FinishedDownloadsAreReleasedOnceTheProductIsToBeFetchedAgain)
{
    const auto corvina = model->add ("TESK Corvina", ZylHubDatabase::Owned, notInstalled, "1.2.0");
    const auto embra = model->add ("TESK Embra", ZylHubDatabase::Owned, installed ("1.0"), "1.0");
    const auto wrenna = model->add ("TESK Wrenna", ZylHubDatabase::Owned, installed ("1.7.2"), "1.7.2");
    page();

    // Three installers have run; Corvina's was cancelled, so the completion finds it not installed.
    for (auto* id : { "Corvina", "Embra", "Wrenna" })
        downloader.applyDownload (id)->state_ = ZylHubDownloader::stateDone;
    ActionMessage::send (downloader.getBroadcaster(), ActionMessage::Kind::downloadCompleted);
    dispatchPendingMessages();

    EXPECT_EQ (downloader.find ("Corvina"), nullptr);
    EXPECT_NE (downloader.find ("Embra"), nullptr);
    EXPECT_NE (downloader.find ("Wrenna"), nullptr);
    EXPECT_EQ (cellFor (corvina)->actionButton.getButtonText(), "Download");
    EXPECT_EQ (page().collectUpdates().size(), 1u);

    // Embra is uninstalled and a newer Wrenna is published: the page update after the refresh
    // releases both downloads.
    model->entries[(size_t)embra].record->mInstalled = false;
    model->entries[(size_t)wrenna].latest = "1.8.0";
    page().update();
    EXPECT_EQ (downloader.find ("Embra"), nullptr);
    EXPECT_EQ (downloader.find ("Wrenna"), nullptr);
    EXPECT_EQ (cellFor (embra)->actionButton.getButtonText(), "Download");
    EXPECT_EQ (cellFor (wrenna)->actionButton.getButtonText(), "Update");

    // "Download all updates" can start all three again.
    EXPECT_EQ (page().collectUpdates().size(), 3u);
    for (auto* id : { "Corvina", "Embra", "Wrenna" })
        EXPECT_NE (downloader.applyDownload (id), nullptr) << id;
}

TEST_F (ProductListFixture, UninstalledDemoWhoseDownloadFinishedOffersTryDemoAgain)
{
    const auto galevox = model->add ("TESK Galevox", ZylHubDatabase::Demo, notInstalled, "2.0");
    page();

    // The demo's installer has run: the row shows the menu only, and the finished download is kept.
    downloader.applyDownload ("Galevox")->state_ = ZylHubDownloader::stateDone;
    model->entries[(size_t)galevox].record->mInstalled = true;
    model->entries[(size_t)galevox].record->mVersion = "2.0";
    ActionMessage::send (downloader.getBroadcaster(), ActionMessage::Kind::downloadCompleted);
    dispatchPendingMessages();
    ASSERT_NE (downloader.find ("Galevox"), nullptr);
    EXPECT_FALSE (cellFor (galevox)->actionButton.isVisible());

    // The demo is uninstalled: the page update after the refresh releases the download, the row
    // offers the demo again and a new download can start.
    model->entries[(size_t)galevox].record->mInstalled = false;
    page().update();
    EXPECT_EQ (downloader.find ("Galevox"), nullptr);
    const auto cell = cellFor (galevox);
    EXPECT_TRUE (cell->actionButton.isVisible());
    EXPECT_EQ (cell->actionButton.getButtonText(), "Try Demo");
    auto* again = downloader.applyDownload ("Galevox");
    ASSERT_NE (again, nullptr);
    EXPECT_NE (again->state_.load(), ZylHubDownloader::stateDone);
}

SANDOLO_DISPLAY_TEST_F (ProductListFixture, FailedDownloadRepaintsItsRowWithTheButton)
{
    // The installer's address answers "not found", once the row has been seen showing the transfer.
    juce::WaitableEvent answer;
    LoopbackHttpServer server (
        [&answer] (const juce::String&, juce::StreamingSocket& client)
        {
            answer.wait (60000);
            LoopbackHttpServer::send (
                client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
    // Released however the test ends, before the server stops.
    const std::unique_ptr<juce::WaitableEvent, void (*) (juce::WaitableEvent*)> release (
        &answer, [] (juce::WaitableEvent* event) { event->signal(); });
    const auto url = (server.baseURL() + "downloads/Corvina-1.2.0.dmg").toStdString();
    ZylHubDownloader failing (ZylHubDownloader::CatalogueLookup{
        [url] (const std::string&) { return url; }, [] (const std::string&) { return std::string(); },
        [] (const std::string&) { return false; } });
    model->add ("TESK Corvina", ZylHubDatabase::Owned, notInstalled, "1.2.0");
    YourProductComponent list (&layoutBroadcaster, model, failing);
    list.setBounds (0, 0, 400, 600);
    list.update();

    list.actionListenerCallback (ActionMessage::make (ActionMessage::Kind::download, "Corvina"));
    auto* cell = YourProductComponentTestAccess::cellAtRow (list, 0);
    ASSERT_NE (cell, nullptr);
    EXPECT_TRUE (cell->progressBar->isVisible());
    answer.signal();

    // Nothing else rebuilds the list: the failure itself brings the button back.
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            auto* item = failing.find ("Corvina");
            return item != nullptr && item->state_ == ZylHubDownloader::stateFailed;
        }));
    dispatchPendingMessages();
    cell = YourProductComponentTestAccess::cellAtRow (list, 0);
    ASSERT_NE (cell, nullptr);
    EXPECT_FALSE (cell->progressBar->isVisible());
    EXPECT_TRUE (cell->actionButton.isVisible());
    EXPECT_EQ (cell->actionButton.getButtonText(), "Download");
}

//==============================================================================
struct ProductListUninstall : ProductListFixture
{
    ProductListUninstall()
    {
        corvina = model->add ("TESK Corvina", ZylHubDatabase::Owned, installed ("1.2.0"), "1.2.0");
    }

    void waitForPageThread() { ASSERT_TRUE (page().waitForThreadToExit (10000)); }

    // Administrator rights come from the privileged helper, run directly as the test's user.
    TestSupport::ScopedEnv helperMode{ "SANDOLO_PRIVILEGED_HELPER_MODE", "direct" };
    int corvina = -1;
};

TEST_F (ProductListUninstall, GrantedRequestRemovesThePackageAndRefreshes)
{
    page().requestUninstall ("Corvina");
    EXPECT_TRUE (YourProductComponentTestAccess::overlayVisible (page()));
    EXPECT_EQ (YourProductComponentTestAccess::overlayText (page()), "Uninstalling TESK Corvina");
    EXPECT_EQ (YourProductComponentTestAccess::selectedIndex (page()), corvina);
    waitForPageThread();

    EXPECT_EQ (model->removed, std::vector<std::string>{ "TESK Corvina" });
    EXPECT_TRUE (model->removedWithRights);
    EXPECT_EQ (model->updateCalls.load(), 1);

    // The rights were one helper process while the removal ran, and none once it has ended.
    EXPECT_EQ (model->helpersDuringRemoval, 1);
    EXPECT_EQ (helperProcessesOfThisTest(), 0);

    // The overlay stays until the page is updated after the thread has ended.
    EXPECT_TRUE (YourProductComponentTestAccess::overlayVisible (page()));
    page().update();
    EXPECT_FALSE (YourProductComponentTestAccess::overlayVisible (page()));
}

TEST_F (ProductListUninstall, NothingIsRemovedWhileTheCatalogueRefreshes)
{
    model->refreshRunning = true;
    page().requestUninstall ("Corvina");
    waitForPageThread();

    EXPECT_TRUE (model->removed.empty());
    EXPECT_EQ (model->updateCalls.load(), 0);
    EXPECT_TRUE (YourProductComponentTestAccess::overlayVisible (page()));
    EXPECT_EQ (helperProcessesOfThisTest(), 0);
}

TEST_F (ProductListUninstall, RefusedRightsEndTheRequestSilently)
{
    TestSupport::ScopedEnv noHelper ("SANDOLO_PRIVILEGED_HELPER", "/nonexistent/sandolo-privileged-helper");
    page().requestUninstall ("Corvina");

    EXPECT_EQ (model->rightsRequests, 1);
    EXPECT_FALSE (page().isThreadRunning());
    EXPECT_FALSE (YourProductComponentTestAccess::overlayVisible (page()));
    EXPECT_TRUE (model->removed.empty());
}

SANDOLO_DISPLAY_TEST_F (ProductListUninstall, KeyboardUninstallsTheFocusedRowWhereverThePointerRests)
{
    model->add ("TESK Dunelight", ZylHubDatabase::Owned, installed ("2.0"), "2.0");
    model->add ("TESK Embra", ZylHubDatabase::Owned, installed ("1.0"), "1.0");
    // A message box an earlier test left open would take the keys.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    auto& list = page();
    TestSupport::DesktopWindow window (list, { 100, 100, 400, 600 });
    list.update();

    auto* corvinaRow = YourProductComponentTestAccess::cellAtRow (list, 0);
    auto* dunelightRow = YourProductComponentTestAccess::cellAtRow (list, 1);
    auto* embraRow = YourProductComponentTestAccess::cellAtRow (list, 2);
    ASSERT_TRUE (corvinaRow != nullptr && dunelightRow != nullptr && embraRow != nullptr);

    // The pointer rests over Corvina's row; the keyboard goes to Dunelight's menu button.
    const auto pointer = corvinaRow->getScreenBounds().getCentre();
    window.moveMouseTo (pointer);
    list.grabKeyboardFocus();
    auto* dunelightButton = &dunelightRow->menuButton;
    for (int i = 0; i < 12 && juce::Component::getCurrentlyFocusedComponent() != dunelightButton; ++i)
        window.press (juce::KeyPress (juce::KeyPress::tabKey));
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), dunelightButton);

    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (menu, nullptr);

    // The menu stands at the row's own button, not at the pointer.
    const auto buttonArea = dunelightButton->getScreenBounds();
    const auto menuArea = menu->getScreenBounds();
    EXPECT_TRUE (menuArea.expanded (4).intersects (buttonArea))
        << menuArea.toString() << " / " << buttonArea.toString();
    EXPECT_FALSE (menuArea.contains (pointer));

    // Whatever the pointer does meanwhile, the item acts on the row that opened the menu.
    window.moveMouseTo (embraRow->getScreenBounds().getCentre());
    window.press (juce::KeyPress (juce::KeyPress::downKey));
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (TestSupport::DesktopWindow::waitFor ([&] { return model->rightsRequests == 1; }));
    waitForPageThread();

    EXPECT_EQ (model->removed, std::vector<std::string>{ "TESK Dunelight" });
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    // Once the refresh after the removal uncovers the list, the keyboard is back on the product's
    // row, not on the page's first control. (The menu window may have left the X focus elsewhere:
    // the window takes it back first, as the window manager gives it back to the user.)
    ASSERT_TRUE (TestSupport::DesktopWindow::waitFor (
        [&]
        {
            if (window.getPeer().isFocused())
                return true;
            window.getPeer().grabFocus();
            return false;
        }));
    list.update();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* focusedRow =
        focused != nullptr ? focused->findParentComponentOfClass<QmDownloadCellComponent>() : nullptr;
    ASSERT_NE (focusedRow, nullptr);
    EXPECT_EQ (focusedRow->nameLabel.getText(), "TESK Dunelight");
}

//==============================================================================
namespace
{
    /** A list longer than its window (16 rows, six and a bit in view), in a window of its own,
        driven by the keys and the wheel. Installed products show the menu button, the others
        "Download" (the fake catalogue publishes no address, so a download fails at its start and
        its message box is closed by the test). */
    struct ProductListKeyboard : ProductListFixture
    {
        const std::vector<std::pair<const char*, bool>> owned{
            { "TESK Brisa", true },    { "TESK Corvina", false }, { "TESK Dunelight", false },
            { "TESK Embra", true },    { "TESK Galevox", false }, { "TESK Halden", true },
            { "TESK Jovell", false },  { "TESK Kestrin", false }, { "TESK Lumen", true },
            { "TESK Morrow", false },  { "TESK Quillon", false }, { "TESK Rendalo", false },
            { "TESK Tessaly", false },
        };
        const std::vector<const char*> demos{ "TESK Istra", "TESK Vela" };

        void SetUp() override
        {
            for (const auto& [name, isInstalled] : owned)
                model->add (name, ZylHubDatabase::Owned, isInstalled ? installed ("1.0") : notInstalled,
                            "1.0");
            for (auto* name : demos)
                model->add (name, ZylHubDatabase::Demo, notInstalled, "1.0");

            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            window = std::make_unique<TestSupport::DesktopWindow> (page(),
                                                                   juce::Rectangle<int> (100, 100, 400, 600));
            page().update();
        }

        void TearDown() override { window.reset(); }

        juce::ListBox& list() { return YourProductComponentTestAccess::listBox (page()); }

        /** Every row's product in list order; "" for the demo title. */
        std::vector<juce::String> rows() const
        {
            std::vector<juce::String> all;
            for (const auto& entry : owned)
                all.push_back (entry.first);
            all.push_back ({});
            for (auto* name : demos)
                all.push_back (name);
            return all;
        }

        /** The product whose control holds the keyboard focus, or "" while the list itself holds it.
            Fails when the focus is elsewhere, or on a control that is not wholly in view, not the
            one its row shows, or not on the selected row. */
        juce::String focusedProduct()
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (focused == &list())
                return {};

            auto* cell =
                focused != nullptr ? focused->findParentComponentOfClass<QmDownloadCellComponent>() : nullptr;
            if (cell == nullptr || ! list().isParentOf (cell))
            {
                ADD_FAILURE() << "the focus is outside the list";
                return "(outside)";
            }

            const auto name = cell->nameLabel.getText();
            EXPECT_EQ (focused, cell->visibleControl()) << name;
            EXPECT_TRUE (list().getViewport()->getScreenBounds().contains (focused->getScreenBounds()))
                << name << "'s control holds the focus out of view";
            EXPECT_EQ (page().getSelectedProduct(), cell->productId) << "the selection marks another row";
            EXPECT_TRUE (cell->isRowSelected()) << name;
            return name;
        }

        /** Presses Return and gives the identifier of the product a download was asked for ("" for
            none). */
        juce::String returnStartsDownloadOf()
        {
            lookedUp.clear();
            press (juce::KeyPress::returnKey);
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            dispatchPendingMessages();
            // The message box took the window's focus along; the keys go on to the list.
            EXPECT_TRUE (TestSupport::DesktopWindow::waitFor (
                [this]
                {
                    if (window->getPeer().isFocused())
                        return true;
                    window->getPeer().grabFocus();
                    return false;
                }));
            return lookedUp.empty() ? juce::String() : juce::String (lookedUp.back());
        }

        void press (int key, juce::ModifierKeys mods = {}) { window->press (juce::KeyPress (key, mods, 0)); }

        /** Turns the mouse wheel by whole notches over the list (positive: scrolling down), one
            notch at a time as the X server reports them. */
        void turnWheel (int notches)
        {
            const auto position = list().getScreenBounds().getCentre();
            window->moveMouseTo (position);
            juce::MouseWheelDetails wheel{};
            wheel.deltaY = (notches > 0 ? -50.0f : 50.0f) / 256.0f;
            auto& peer = window->getPeer();
            for (int i = 0; i < std::abs (notches); ++i)
            {
                peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                       peer.globalToLocal (position.toFloat()),
                                       juce::Time::currentTimeMillis() + i, wheel);
                dispatchPendingMessages();
            }
        }

        /** From the list, Tab until the product's control holds the focus. */
        void tabTo (const juce::String& name)
        {
            list().grabKeyboardFocus();
            for (int i = 0; i < 20 && focusedProduct() != name; ++i)
                press (juce::KeyPress::tabKey);
            ASSERT_EQ (focusedProduct(), name);
        }

        std::unique_ptr<TestSupport::DesktopWindow> window;
    };
} // namespace

SANDOLO_DISPLAY_TEST_F (ProductListKeyboard, WheelTakesTheFocusAwayWithTheRowAndBringsItBackWithIt)
{
    // Dunelight's row scrolls out of view and its component is reused for rows further down: the
    // list holds the focus, and Return starts nothing.
    tabTo ("TESK Dunelight");
    turnWheel (3);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &list());
    EXPECT_EQ (page().getSelectedProduct(), juce::String (idOf ("TESK Dunelight")));
    EXPECT_EQ (returnStartsDownloadOf(), "");

    // Back in view, the row's control has it again, and Return acts on Dunelight.
    list().grabKeyboardFocus();
    turnWheel (-3);
    EXPECT_EQ (focusedProduct(), "TESK Dunelight");
    EXPECT_EQ (returnStartsDownloadOf(), juce::String (idOf ("TESK Dunelight")));

    // From Rendalo's row, far down, to the top: the focus does not land on the row component's
    // new product (Embra), it stays with the list.
    tabTo ("TESK Rendalo");
    turnWheel (-6);
    EXPECT_EQ (focusedProduct(), "");
    EXPECT_EQ (returnStartsDownloadOf(), "");
}

SANDOLO_DISPLAY_TEST_F (ProductListKeyboard, ArrowKeysHomeAndEndMoveTheSelectionAndTheFocusTogether)
{
    const auto all = rows();
    tabTo ("TESK Dunelight");

    // Down, row after row to the end and one more: each row in turn is selected, in view, and
    // holds the focus on its control (the title row: the list holds it).
    for (size_t row = 3; row <= all.size(); ++row)
    {
        press (juce::KeyPress::downKey);
        EXPECT_EQ (focusedProduct(), all[juce::jmin (row, all.size() - 1)]) << "row " << row;
    }

    // Six rows are in view: Page Up moves six rows.
    const std::pair<int, const char*> moves[] = {
        { juce::KeyPress::homeKey, "TESK Brisa" },    { juce::KeyPress::endKey, "TESK Vela" },
        { juce::KeyPress::pageUpKey, "TESK Morrow" }, { juce::KeyPress::upKey, "TESK Lumen" },
        { juce::KeyPress::upKey, "TESK Kestrin" },    { juce::KeyPress::upKey, "TESK Jovell" },
    };
    for (const auto& [key, expected] : moves)
    {
        press (key);
        EXPECT_EQ (focusedProduct(), expected);
    }

    // Return acts on the product whose control shows the focus.
    EXPECT_EQ (returnStartsDownloadOf(), juce::String (idOf ("TESK Jovell")));
}

SANDOLO_DISPLAY_TEST_F (ProductListKeyboard, TabReachesEveryRowInOrderAndScrollsItIntoView)
{
    std::vector<juce::String> products;
    for (const auto& name : rows())
        if (name.isNotEmpty())
            products.push_back (name);

    // Forwards from the list past its last row (on to the page's menu button), then backwards
    // from there to the list again: every product's control, one after the other, each in view.
    list().grabKeyboardFocus();
    for (const bool forwards : { true, false })
    {
        SCOPED_TRACE (forwards ? "Tab" : "Shift+Tab");
        std::vector<juce::String> reached;
        for (int i = 0; i < 40; ++i)
        {
            press (juce::KeyPress::tabKey,
                   forwards ? juce::ModifierKeys() : juce::ModifierKeys::shiftModifier);
            if (! list().hasKeyboardFocus (true) || list().hasKeyboardFocus (false))
                break;
            reached.push_back (focusedProduct());
        }

        auto expected = products;
        if (! forwards)
            std::reverse (expected.begin(), expected.end());
        EXPECT_EQ (reached, expected);

        // Past the last row the keyboard has left the list: the selection is no longer marked.
        for (int row = 0; forwards && row < (int)rows().size(); ++row)
        {
            if (auto* cell = YourProductComponentTestAccess::cellAtRow (page(), row))
            {
                EXPECT_FALSE (cell->isRowSelected()) << cell->nameLabel.getText();
            }
        }
    }
}

SANDOLO_DISPLAY_TEST_F (ProductListKeyboard, FocusStaysOnTheProductsRowThroughItsInstallation)
{
    // Istra's "Try Demo" starts a download: its row shows the progress bar only, and the focus
    // waits on the list with Istra's row selected instead of moving to another product's control.
    tabTo ("TESK Istra");
    auto* item = downloader.applyDownload (idOf ("TESK Istra"));
    ASSERT_NE (item, nullptr);
    item->state_ = ZylHubDownloader::stateDownloading;
    downloader.getBroadcaster().sendActionMessage ("download_progress");
    dispatchPendingMessages();
    EXPECT_EQ (focusedProduct(), "");
    EXPECT_EQ (page().getSelectedProduct(), juce::String (idOf ("TESK Istra")));
    EXPECT_EQ (returnStartsDownloadOf(), "");

    // Installed, the row shows its menu button, which takes the focus back.
    list().grabKeyboardFocus();
    auto& record = *model->entries[(size_t)model->pluginIndex ("TESK Istra")].record;
    record.mInstalled = true;
    record.mVersion = "1.0";
    item->state_ = ZylHubDownloader::stateDone;
    downloader.getBroadcaster().sendActionMessage ("download_completed");
    dispatchPendingMessages();
    EXPECT_EQ (focusedProduct(), "TESK Istra");
    auto* cell = juce::Component::getCurrentlyFocusedComponent()
                     ->findParentComponentOfClass<QmDownloadCellComponent>();
    EXPECT_TRUE (cell->menuButton.hasKeyboardFocus (false));
}
