// An uninstall on the product list's own worker, against the real catalogue, while a download
// completes and a catalogue refresh ends in the middle of the removal: the first re-reads every
// record the catalogue holds, the second frees them all. The removal must not be working on any
// of them. Also run under ThreadSanitizer (cmake -DWITH_TSAN=ON).

#include "ActionMessage.h"
#include "CAuth.h"
#include "CRssDataSource.h"
#include "InstalledPackageBase.h"
#include "ShellTestSupport.h"
#include "PackageTestSupport.h"
#include "YourProductComponent.h"
#include "ZylHubDatabase.h"
#include "ZylHubDownloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace
{
    /** An account that owns Corvina; no feed. */
    class OwnsCorvina : public ZylHubRefreshSources
    {
    public:
        int syncUser (TeskIdUser&) override { return 0; }
        int numOwnedProducts (TeskIdUser&) override { return 1; }
        TeskIdUser::Product ownedProduct (TeskIdUser&, int) override
        {
            return { "1", "TESK Corvina", "qm.single.corvina" };
        }
        std::unique_ptr<CRssDataSource> fetchFeed() override { return nullptr; }
    };

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        return ShellTestSupport::pumpUntil (condition, timeoutMs);
    }

    /** Counts "databaseupdate" messages. */
    struct RefreshCounter : juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override
        {
            if (message.startsWith ("databaseupdate"))
                ++count;
        }
        int count = 0;
    };
} // namespace

TEST (UninstallOwnership, RemovalCompletesWhileADownloadCompletionAndARefreshReplaceTheRecords)
{
    PackageTestSupport::ReceiptSandbox sandbox;
    TestSupport::ScopedEnv helperMode ("SANDOLO_PRIVILEGED_HELPER_MODE", "direct");

    const juce::String folder ("Library/Application Support/TESK/Corvina");
    const auto file = sandbox.makeFile (folder + "/version.txt", "1.2.0");
    const auto preset = sandbox.makeFile (folder + "/Presets/Warm.preset");
    sandbox.registerReceipt (
        "jp.co.tesk.pkg.Corvina", "1.2.0",
        { folder, folder + "/version.txt", folder + "/Presets", folder + "/Presets/Warm.preset" });

    ZylHubDatabase catalogue (std::make_unique<OwnsCorvina>());
    RefreshCounter refreshes;
    catalogue.getBroadcaster().addActionListener (&refreshes);

    const auto refreshAndWait = [&]
    {
        const auto before = refreshes.count;
        catalogue.update();
        return pumpUntil ([&] { return refreshes.count > before && ! catalogue.isThreadRunning(); }, 60000);
    };
    ASSERT_TRUE (refreshAndWait());

    const auto corvina = catalogue.pluginIndex ("TESK Corvina");
    ASSERT_GE (corvina, 0);
    ASSERT_NE (catalogue.installedItem (corvina), nullptr);
    ASSERT_TRUE (catalogue.installedItem (corvina)->mInstalled);
    const auto* recordBefore = catalogue.installedItem (corvina);

    // The removal's first privileged run waits until the catalogue has re-read and then replaced
    // its records.
    juce::WaitableEvent removing, catalogueChanged;
    std::atomic<bool> held{ false };
    CAuth::setRunObserver (
        [&] (const juce::String&, const juce::StringArray&, int)
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread() || held.exchange (true))
                return;
            removing.signal();
            catalogueChanged.wait (60000);
        });

    ZylHubDownloader downloader (ZylHubDownloader::CatalogueLookup{
        [] (const std::string&) { return std::string(); }, [] (const std::string&) { return std::string(); },
        [] (const std::string&) { return false; } });
    juce::ActionBroadcaster layoutBroadcaster;

    {
        YourProductComponent page (&layoutBroadcaster, ProductPagesModel::forwardingTo (&catalogue),
                                   downloader);
        page.requestUninstall ("Corvina");
        ASSERT_TRUE (page.isThreadRunning());

        ASSERT_TRUE (pumpUntil ([&] { return removing.wait (0); }, 60000));

        // A download completes: every record of the catalogue is queried again.
        ActionMessage::send (downloader.getBroadcaster(), ActionMessage::Kind::downloadCompleted);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        // A refresh ends: the catalogue's records, the one for Corvina included, are freed.
        ASSERT_TRUE (refreshAndWait());
        EXPECT_NE (catalogue.installedItem (catalogue.pluginIndex ("TESK Corvina")), recordBefore);
        const auto refreshesBeforeTheRemovalsOwn = refreshes.count;
        catalogueChanged.signal();

        ASSERT_TRUE (pumpUntil ([&] { return ! page.isThreadRunning(); }, 60000));

        // The worker ends with a refresh of its own.
        ASSERT_TRUE (pumpUntil (
            [&] { return refreshes.count > refreshesBeforeTheRemovalsOwn && ! catalogue.isThreadRunning(); },
            60000));
    }
    CAuth::setRunObserver (nullptr);

    // The removal went through to its end: files, folders and the receipt are gone, and the
    // catalogue, read again, agrees.
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (preset.exists());
    EXPECT_FALSE (sandbox.root.getChildFile (folder).exists());
    EXPECT_FALSE (sandbox.hasReceipt ("jp.co.tesk.pkg.Corvina"));

    const auto* after = catalogue.installedItem (catalogue.pluginIndex ("TESK Corvina"));
    ASSERT_NE (after, nullptr);
    EXPECT_FALSE (after->mInstalled);

    catalogue.getBroadcaster().removeActionListener (&refreshes);
}
