// The whole job as a user does it, with clicks on the hub's window: real processes throughout (the
// hub under the test display, the sandbox account and update server, the sandbox's stand-in
// browser and macOS tools, and the privileged helper run directly as the test's user).
//
// Every step waits for what it clicks to be there, and for the effect of the click, by watching
// what the hub leaves behind: the messages it handled (SANDOLO_TRACE_MESSAGES), the stand-in
// tools' log, the receipts, the download folder and its windows. On failure a screenshot of the
// display is saved beside the test executable.

#include "InstallSandbox.h"
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

using namespace ShellTestSupport;

namespace
{
    /** The sandbox account and update server as a child process, serving the test's own feed file,
        which the test may rewrite at any time. It can be stopped and started again on its port. */
    class SandboxServer
    {
    public:
        explicit SandboxServer (const juce::File& feedFile)
            : feed (feedFile)
        {
        }

        ~SandboxServer() { stop(); }

        bool start()
        {
            const auto server = TestSupport::binaryDir().getChildFile ("bin/SandboxAccountServer");
            if (! process.start (juce::StringArray{ server.getFullPathName(), "--port", juce::String (port),
                                                    "--feed", feed.getFullPathName() },
                                 juce::ChildProcess::wantStdOut))
                return false;

            juce::String output;
            char buffer[1]; // the pipe is read with fread, which waits for a full buffer
            while (! output.containsChar ('\n') && process.readProcessOutput (buffer, 1) == 1)
                output += juce::String::fromUTF8 (buffer, 1);

            baseURL = output.fromFirstOccurrenceOf ("listening on ", false, false).trim();
            port = baseURL.fromLastOccurrenceOf (":", false, false).getIntValue();
            return baseURL.isNotEmpty();
        }

        void stop()
        {
            if (process.isRunning())
            {
                process.kill();
                process.waitForProcessToFinish (5000);
            }
        }

        juce::String baseURL;

    private:
        juce::File feed;
        juce::ChildProcess process;
        int port = 0;
    };

    /** Where things are in the 400 by 712 window: the account header, the header menu button and the
        right-hand control of a product row (rows are 80 high below the title). */
    constexpr int avatarX = 30, avatarY = 20;
    constexpr int listMenuX = 370, listMenuY = 65;
    constexpr int loginX = 200, loginY = 386;
    constexpr int actionButtonX = 342, rowMenuX = 372;
    constexpr int rowCentreY (int row)
    {
        return 90 + 80 * row + 40;
    }

    /** Inside a popup menu of the hub's look and feel: a 2-pixel border, items 30 high, the account
        card 75 high, separators without height. */
    constexpr int firstMenuItemY = 2 + 15;
    constexpr int refreshItemY = 2 + 75 + 15, logoutItemY = 2 + 75 + 30 + 15;

    struct Geometry
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    class WholeJobEndToEnd : public ::testing::Test
    {
    protected:
        TestSupport::TemporaryDir home;
        juce::File feedFile = home / "feed.xml";
        SandboxServer server{ feedFile };
        juce::File trace = home / "messages.txt";
        juce::File browserLog = home / "browser.txt";
        juce::File toolLog = home / "tools.log";
        juce::File signInUser = home / "sign-in-as.txt";
        juce::File downloads = home / "Downloads/TESK Sandolo";
        juce::File hub = TestSupport::binaryDir().getChildFile ("bin/Sandolo");
        juce::File installers = TestSupport::binaryDir().getChildFile ("sandbox-installers");
        juce::ChildProcess running;
        juce::String window, hubPid;
        std::unique_ptr<SandboxHome> sandboxHome;

        void SetUp() override
        {
            ASSERT_TRUE (hub.existsAsFile());
            ASSERT_TRUE (installers.getChildFile ("Corvina-1.1.0.dmg").existsAsFile());

            // The feed publishes Corvina's older version first.
            publishCorvina ("1.1.0");
            ASSERT_TRUE (server.start());

            // The desktop's opener is the sandbox's stand-in browser, signing in as whichever
            // sandbox account the test names at that moment.
            signInUser.replaceWithText ("demo@tesk.example");
            const auto opener = home / "bin/xdg-open";
            opener.getParentDirectory().createDirectory();
            opener.replaceWithText (
                "#!/bin/sh\nSANDOLO_SANDBOX_USER=\"$(cat '" + signInUser.getFullPathName() + "')\" exec '" +
                    TestSupport::sandboxBinDir().getChildFile ("xdg-open").getFullPathName() + "' \"$@\"\n",
                false, false, "\n");
            opener.setExecutePermission (true);

            sandboxHome = std::make_unique<SandboxHome> (
                home.get(), server.baseURL,
                std::vector<SandboxHome::Variable>{
                    { "SANDOLO_TRACE_MESSAGES", trace.getFullPathName() },
                    { "SANDOLO_SANDBOX_ROOT", (home / "root").getFullPathName() },
                    { "SANDOLO_RECEIPTS_DIR", (home / "receipts").getFullPathName() },
                    { "SANDOLO_TOOL_LOG", toolLog.getFullPathName() },
                    { "SANDOLO_INSTALLER_APP", {} },
                    { "SANDOLO_PRIVILEGED_HELPER_MODE", "direct" },
                    { "PATH", (home / "bin").getFullPathName() + ":" +
                                  TestSupport::sandboxBinDir().getFullPathName() + ":" +
                                  juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin") } });
        }

        void TearDown() override
        {
            if (HasFailure())
            {
                const auto shots = TestSupport::binaryDir().getChildFile ("test-screenshots");
                shots.createDirectory();
                const auto shot = shots.getChildFile (
                    juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                    juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".png");
                runTool ({ "import", "-window", "root", shot.getFullPathName() });
                std::cerr << "screenshot: " << shot.getFullPathName() << "\n"
                          << "messages:\n"
                          << trace.loadFileAsString() << "browser:\n"
                          << browserLog.loadFileAsString() << std::endl;
            }
            running.kill();
        }

        //==============================================================================
        /** Rewrites the feed so that it publishes this version of Corvina (the sample installers
            hold 1.1.0 and 1.2.0). */
        void publishCorvina (const juce::String& version)
        {
            const auto image = installers.getChildFile ("Corvina-" + version + ".dmg");
            const auto feed =
                TestSupport::sourceDir().getChildFile ("sandbox/feed/feed.xml").loadFileAsString();
            const auto item = feed.fromFirstOccurrenceOf ("<title>TESK Corvina</title>", true, false)
                                  .upToFirstOccurrenceOf ("</item>", false, false);
            auto changed = item.replace ("Corvina-1.2.0.dmg", image.getFileName())
                               .replace ("sparkle:version=\"1.2.0\"", "sparkle:version=\"" + version + "\"");
            const auto length = changed.fromFirstOccurrenceOf ("length=\"", false, false)
                                    .upToFirstOccurrenceOf ("\"", false, false);
            changed = changed.replace ("length=\"" + length + "\"",
                                       "length=\"" + juce::String (image.getSize()) + "\"");

            // Written aside and renamed, so the server never reads half a file.
            const auto aside = feedFile.getSiblingFile ("feed.xml.part");
            aside.replaceWithText (feed.replace (item, changed));
            aside.moveFileTo (feedFile);
        }

        juce::StringArray messages() const { return juce::StringArray::fromLines (trace.loadFileAsString()); }

        int count (const juce::String& message) const
        {
            int n = 0;
            for (auto& line : messages())
                n += line == message ? 1 : 0;
            return n;
        }

        /** Whether a message was handled after the first `skip` messages. */
        bool handledSince (int skip, const juce::String& message) const
        {
            const auto all = messages();
            for (int i = skip; i < all.size(); ++i)
                if (all[i] == message)
                    return true;
            return false;
        }

        int refreshesEnded() const
        {
            int n = 0;
            for (auto& line : messages())
                n += line.startsWith ("databaseupdate") ? 1 : 0;
            return n;
        }

        static juce::String receipt (const char* identifier)
        {
            return InstallSandbox::Environment::receiptVersion (identifier);
        }

        int toolRuns (const juce::String& tool) const
        {
            int n = 0;
            for (auto& line : juce::StringArray::fromLines (toolLog.loadFileAsString()))
                n += juce::JSON::parse (line)["tool"].toString() == tool ? 1 : 0;
            return n;
        }

        //==============================================================================
        static Geometry geometryOf (const juce::String& windowId)
        {
            Geometry g;
            for (auto& line : juce::StringArray::fromLines (
                     runTool ({ "xdotool", "getwindowgeometry", "--shell", windowId })))
            {
                const auto value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
                if (line.startsWith ("X="))
                    g.x = value;
                else if (line.startsWith ("Y="))
                    g.y = value;
                else if (line.startsWith ("WIDTH="))
                    g.width = value;
                else if (line.startsWith ("HEIGHT="))
                    g.height = value;
            }
            return g;
        }

        /** The hub's visible windows other than its main window (menus, message boxes). */
        juce::StringArray otherWindows() const
        {
            juce::StringArray windows;
            for (auto& w : juce::StringArray::fromLines (
                     runTool ({ "xdotool", "search", "--onlyvisible", "--pid", hubPid })))
                if (w.trim().isNotEmpty() && w.trim() != window)
                    windows.add (w.trim());
            return windows;
        }

        static void clickAt (int screenX, int screenY)
        {
            runTool ({ "xdotool", "mousemove", "--sync", juce::String (screenX), juce::String (screenY) });
            runTool ({ "xdotool", "click", "1" });
        }

        /** Clicks a point of the main window until the effect is seen (a click that lands while
            the window is still settling is tried again). */
        bool clickUntil (int x, int y, const std::function<bool()>& effect, int attempts = 5)
        {
            const auto origin = geometryOf (window);
            // A loaded machine may take long to act on a click: each later one waits longer.
            for (int attempt = 0, waitMs = 10000; attempt < attempts;
                 ++attempt, waitMs = juce::jmin (2 * waitMs, 60000))
            {
                clickAt (origin.x + x, origin.y + y);
                if (pumpUntil (effect, waitMs))
                    return true;
            }
            return false;
        }

        /** Opens a popup menu by clicking the main window, waits for it, then clicks the item at
            itemY inside it until the effect is seen (within effectMs of the click). */
        bool chooseFromMenu (int x, int y, int itemY, const std::function<bool()>& effect,
                             int effectMs = 20000)
        {
            for (int attempt = 0; attempt < 10; ++attempt)
            {
                // The menu is the window that the click opens: the hub may hold other windows of
                // its own (a menu being torn down, for one), in any order.
                const auto before = otherWindows();
                juce::String opened;
                if (! clickUntil (
                        x, y,
                        [&]
                        {
                            for (auto& w : otherWindows())
                                if (! before.contains (w))
                                    opened = w;
                            return opened.isNotEmpty();
                        },
                        1))
                    continue;

                // A popup menu ignores a click that comes within 250 ms of its opening, so the
                // item is clicked only once that time has passed.
                pump (400);
                const auto menu = geometryOf (opened);
                clickAt (menu.x + 40, menu.y + itemY);
                if (pumpUntil (effect, effectMs))
                    return true;
            }
            return false;
        }

        /** Clicks the row's button and waits until its download (the row names its product by
            identifier) has been installed and the hub has taken in the completion (the rows show it). */
        void downloadFromRow (int row, const juce::String& productId, const std::function<bool()>& installed)
        {
            const auto started = count ("download " + productId);
            const auto completed = count ("download_completed");
            ASSERT_TRUE (clickUntil (actionButtonX, rowCentreY (row),
                                     [&] { return count ("download " + productId) > started; }));
            ASSERT_TRUE (pumpUntil ([&] { return installed() && count ("download_completed") > completed; },
                                    slowWorkMs))
                << messages().joinIntoString (" | ");
        }

        /** Waits for the hub's message box with this title and clicks its button away. */
        bool dismissMessageBox (const juce::String& title)
        {
            const auto box =
                findWindowOf ("SANDOLO_TRACE_MESSAGES=" + trace.getFullPathName(), "^" + title + "$", 20000);
            if (box.isEmpty())
                return false;

            const auto gone = [&] { return ! otherWindows().contains (box); };
            const auto g = geometryOf (box);
            // The one button sits centred near the bottom edge.
            for (int fromBottom = 20; fromBottom <= 40 && ! gone(); fromBottom += 5)
            {
                clickAt (g.x + g.width / 2, g.y + g.height - fromBottom);
                pumpUntil (gone, 5000);
            }
            return gone();
        }

        //==============================================================================
        void startHub()
        {
            ASSERT_TRUE (running.start (juce::StringArray (hub.getFullPathName()), 0));
            window =
                findWindowOf ("SANDOLO_TRACE_MESSAGES=" + trace.getFullPathName(), "^TESK Sandolo ", 30000);
            ASSERT_TRUE (window.isNotEmpty());
            hubPid = runTool ({ "xdotool", "getwindowpid", window }).trim();

            // The first refresh (not signed in) ends with the login controls.
            ASSERT_TRUE (pumpUntil ([&] { return count ("databaseupdate 2") == 1; }, slowWorkMs));
        }

        /** Clicks "Login at TESK ID" as the given sandbox account and waits for the product list. */
        void signInAs (const juce::String& email)
        {
            signInUser.replaceWithText (email);
            const auto seen = messages().size();
            const auto handedOver = browserLog.loadFileAsString().length();
            ASSERT_TRUE (clickUntil (
                loginX, loginY,
                [&]
                { return browserLog.loadFileAsString().substring (handedOver).contains ("handing over"); }))
                << browserLog.loadFileAsString();

            ASSERT_TRUE (pumpUntil ([&] { return handledSince (seen, "databaseupdate"); }, slowWorkMs));
        }

        /** Chooses "Refresh" in the account menu and waits for the refresh to end. */
        void refreshFromAccountMenu()
        {
            const auto before = count ("refresh");
            const auto ended = refreshesEnded();
            ASSERT_TRUE (
                chooseFromMenu (avatarX, avatarY, refreshItemY, [&] { return count ("refresh") > before; }));
            ASSERT_TRUE (pumpUntil ([&] { return refreshesEnded() > ended; }, slowWorkMs));
        }
    };
} // namespace

SANDOLO_DISPLAY_TEST_F (WholeJobEndToEnd, SignInInstallUpdateUninstallReinstallGoOfflineAndSwitchAccounts)
{
    ASSERT_NO_FATAL_FAILURE (startHub());

    // Sign in as the demo account: its first owned product, in the first row, is Corvina.
    ASSERT_NO_FATAL_FAILURE (signInAs ("demo@tesk.example"));

    // Download and install it: the first installation runs in the installer application.
    ASSERT_NO_FATAL_FAILURE (
        downloadFromRow (0, "Corvina", [] { return receipt ("jp.co.tesk.pkg.Corvina") == "1.1.0"; }));
    EXPECT_EQ (toolRuns ("Installer"), 1);

    // Once the installer application has ended, neither the image nor what was unpacked from it
    // stays in the download folder.
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            return ! downloads.getChildFile ("Corvina-1.1.0.dmg").exists() &&
                   ! downloads.getChildFile ("Corvina-1.1.0").exists();
        },
        slowWorkMs));

    // A newer version is published: after a refresh the row offers "Update", which installs it
    // with administrator rights.
    publishCorvina ("1.2.0");
    ASSERT_NO_FATAL_FAILURE (refreshFromAccountMenu());
    ASSERT_NO_FATAL_FAILURE (
        downloadFromRow (0, "Corvina", [] { return receipt ("jp.co.tesk.pkg.Corvina") == "1.2.0"; }));
    EXPECT_EQ (toolRuns ("osascript"), 1);
    EXPECT_EQ (toolRuns ("Installer"), 1);

    // Uninstall it from the row's menu: files and receipt go, then the catalogue refreshes.
    const auto installedFile =
        (home / "root").getChildFile ("Library/Application Support/TESK/Corvina/version.txt");
    ASSERT_TRUE (installedFile.existsAsFile());
    const auto ended = refreshesEnded();
    ASSERT_TRUE (chooseFromMenu (
        rowMenuX, rowCentreY (0), firstMenuItemY, [] { return receipt ("jp.co.tesk.pkg.Corvina").isEmpty(); },
        slowWorkMs));
    EXPECT_FALSE (installedFile.exists());
    ASSERT_TRUE (pumpUntil ([&] { return refreshesEnded() > ended; }, slowWorkMs));

    // The row offers the download again, and it installs again.
    ASSERT_NO_FATAL_FAILURE (
        downloadFromRow (0, "Corvina", [] { return receipt ("jp.co.tesk.pkg.Corvina") == "1.2.0"; }));
    EXPECT_EQ (toolRuns ("Installer"), 2);

    // With the server gone, a refresh ends with its error and leaves the page usable.
    server.stop();
    auto seen = messages().size();
    ASSERT_NO_FATAL_FAILURE (refreshFromAccountMenu());
    EXPECT_TRUE (handledSince (seen, "databaseupdate 1") || handledSince (seen, "databaseupdate 9999"))
        << messages().joinIntoString (" | ");
    ASSERT_TRUE (dismissMessageBox ("Error"));

    // The overlay is gone: the avatar opens the account menu, and the server is back for the rest.
    ASSERT_TRUE (server.start());
    seen = messages().size();
    const auto logouts = count ("logout");
    ASSERT_TRUE (chooseFromMenu (avatarX, avatarY, logoutItemY, [&] { return count ("logout") > logouts; }));

    // Signed out: the refresh that follows brings the login controls back.
    ASSERT_TRUE (pumpUntil ([&] { return handledSince (seen, "databaseupdate 2"); }, slowWorkMs));

    // Another account signs in: "Download all updates" fetches its products and none of the
    // demo account's (Dunelight and Embra were never installed and would count).
    ASSERT_NO_FATAL_FAILURE (signInAs ("trio@tesk.example"));
    const auto downloadAlls = count ("downloadAll");
    ASSERT_TRUE (chooseFromMenu (listMenuX, listMenuY, firstMenuItemY,
                                 [&] { return count ("downloadAll") > downloadAlls; }));
    ASSERT_TRUE (pumpUntil (
        []
        {
            return receipt ("jp.co.tesk.pkg.Wrenna").isNotEmpty() &&
                   receipt ("jp.co.tesk.pkg.Xyloe").isNotEmpty() &&
                   receipt ("jp.co.tesk.pkg.Zephine").isNotEmpty();
        },
        slowWorkMs));
    EXPECT_FALSE (downloads.getChildFile ("Dunelight-1.4.2.dmg").exists());
    EXPECT_FALSE (downloads.getChildFile ("Embra-1.1.0.dmg").exists());
    EXPECT_TRUE (receipt ("jp.co.tesk.pkg.Dunelight").isEmpty());
}
