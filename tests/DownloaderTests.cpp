/*
 * Exercises ZylHubDownloader end to end against a loopback HTTP server and a sandboxed install
 * environment. InstallerServer serves installer images in chosen failure modes, FakeCatalogue
 * answers the downloader's lookups for URL, length and installed state, and Messages records
 * broadcaster messages and progress. Each DownloaderTest test publishes an image to both, gets an
 * item from applyDownload, calls startDownload, then pumps the message loop until a state or
 * message appears. It then checks the download folder, tool logs and receipts. Other tests cover
 * where the download folder is, the shared file-name rule and the cleanup of files an earlier run
 * left.
 */
#include "AppNewVersionComponent.h"
#include "InstallSandbox.h"
#include "LoopbackHttpServer.h"
#include "TeskIdUser.h"
#include "DownloadFolderRecord.h"
#include "ZylHubDownloader.h"
#include "ZylHubFilePath.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace InstallSandbox;

namespace
{
    /** A loopback HTTP server for installers: each file is served whole, slowly in 4 KiB pieces, without
        a length (the body ends when the connection closes), cut short after half of it (with or
        without announcing the whole length), stalled after its first piece, or answered with 404.
        One request at a time, each on a connection of its own. */
    class InstallerServer
    {
    public:
        // How a file is answered. answer() derives from the mode which headers are sent, how much
        // of the body goes out and the size of each write.
        enum class Mode
        {
            whole,
            slow,
            unknownLength,
            cutShort,
            cutShortAnnounced,
            // Like cutShortAnnounced, but with an ETag, so the announced length and a validator
            // both arrive before the body breaks off.
            cutShortResumable,
            stalled,
            missing
        };

        // The file is read into memory when it is registered, so later changes to it are not
        // served. Registering a name again replaces its entry, which the retry test relies on. The
        // lock guards the map against answer(), which the server's callback runs.
        void serve (const std::string& name, const juce::File& file, Mode mode)
        {
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            std::lock_guard<std::mutex> lock (mutex);
            files[name] = { data, mode };
        }

        // Puts the name under downloads/, the prefix that answer() strips again.
        std::string url (const std::string& name) const
        {
            return (server.baseURL() + "downloads/" + name).toStdString();
        }

    private:
        struct Entry
        {
            juce::MemoryBlock data;
            Mode mode = Mode::whole;
        };

        void answer (const juce::String& request, juce::StreamingSocket& client)
        {
            // Takes the text between "GET /downloads/" and the next space. For example, "GET
            // /downloads/A.dmg HTTP/1.1" gives "A.dmg". A request without that prefix gives an
            // empty name, which matches no entry and is answered with 404.
            auto path = request.fromFirstOccurrenceOf ("GET /downloads/", false, false)
                            .upToFirstOccurrenceOf (" ", false, false);
            // The entry is copied out under the lock, so the slow sending below holds no lock
            // while another serve() call runs.
            Entry entry;
            {
                std::lock_guard<std::mutex> lock (mutex);
                auto found = files.find (path.toStdString());
                if (found != files.end())
                    entry = found->second;
                else
                    entry.mode = Mode::missing;
            }

            if (entry.mode == Mode::missing)
            {
                LoopbackHttpServer::send (
                    client,
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\nConnection: close\r\n\r\nnot here");
                return;
            }

            juce::String header (
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n");
            // unknownLength and cutShort send no Content-Length, so the client learns where the
            // body ends only when the connection closes. cutShortAnnounced and cutShortResumable
            // announce the whole length but send only half.
            if (entry.mode != Mode::unknownLength && entry.mode != Mode::cutShort)
                header << "Content-Length: " << (juce::int64)entry.data.getSize() << "\r\n";
            if (entry.mode == Mode::cutShortResumable)
                header << "ETag: \"v1\"\r\n";
            LoopbackHttpServer::send (client, header + "\r\n");

            // The cut modes stop halfway: a 10000-byte image stops after 5000 bytes, with integer
            // division for odd sizes.
            auto end = entry.data.getSize();
            if (entry.mode == Mode::cutShort || entry.mode == Mode::cutShortAnnounced ||
                entry.mode == Mode::cutShortResumable)
                end /= 2;

            // slow, unknownLength and stalled write 4096-byte pieces; every other mode writes the
            // whole (or half) body in one piece. An empty body runs the loop zero times.
            auto piece =
                entry.mode == Mode::slow || entry.mode == Mode::unknownLength || entry.mode == Mode::stalled
                    ? (size_t)4096
                    : end;
            for (size_t offset = 0; offset < end; offset += piece)
            {
                // After the first piece, waits up to 100 times 100 ms for the socket to turn
                // readable or fail, reads once and returns. The connection closes without the rest
                // of the body.
                if (entry.mode == Mode::stalled && offset > 0)
                {
                    // Silence until the client gives up (or the test ends).
                    char ignored[64];
                    for (int i = 0; i < 100 && client.waitUntilReady (true, 100) == 0; ++i)
                    {
                    }
                    client.read (ignored, sizeof (ignored), false);
                    return;
                }
                // The 20 ms before each piece paces the transfer: 100 pieces take at least 2 s,
                // which keeps a transfer running long enough to be cancelled.
                if (entry.mode == Mode::slow || entry.mode == Mode::unknownLength)
                    juce::Thread::sleep (20);
                // The last piece can be shorter than the others: 10000 bytes in 4096-byte pieces
                // go out as 4096, 4096 and 1808.
                auto size = std::min (piece, end - offset);
                // A short write means the client has gone, so nothing more is sent.
                if (client.write (static_cast<const char*> (entry.data.getData()) + offset, (int)size) !=
                    (int)size)
                    return;
            }
        }

        std::mutex mutex;
        std::map<std::string, Entry> files;
        // Declared last, so it is destroyed first, before the map and mutex its callback uses.
        LoopbackHttpServer server{ [this] (const juce::String& request, juce::StreamingSocket& client)
                                   { answer (request, client); } };
    };

    /** The catalogue as the downloader sees it: URL, published length and installed state by name. */
    struct FakeCatalogue
    {
        struct Product
        {
            // The length is kept as text, as a feed publishes it. The tests use an empty string
            // for "no published length" and a wrong number for a mismatch.
            std::string url, length;
            bool installed = false;
        };

        // Each callback captures this and reads the entry when it is called, so a later set()
        // changes what the downloader sees. The catalogue must outlive every downloader holding
        // these callbacks, which DownloaderTest's member order ensures.
        ZylHubDownloader::CatalogueLookup lookup()
        {
            return { [this] (const std::string& n) { return get (n).url; },
                     [this] (const std::string& n) { return get (n).length; },
                     [this] (const std::string& n) { return get (n).installed; } };
        }

        void set (const std::string& name, Product product)
        {
            std::lock_guard<std::mutex> lock (mutex);
            products[name] = std::move (product);
        }

        // Uses operator[], so an unknown name inserts and returns an empty Product: no URL, no
        // length, not installed.
        Product get (const std::string& name)
        {
            std::lock_guard<std::mutex> lock (mutex);
            return products[name];
        }

        std::mutex mutex;
        std::map<std::string, Product> products;
    };

    /** Collects the download broadcaster's messages, noting whether each arrived on the message thread. */
    class Messages : public juce::ActionListener
    {
    public:
        // Registers at construction and unregisters in the destructor. DownloaderTest declares it
        // after the downloader, so it is removed before the downloader is destroyed.
        explicit Messages (ZylHubDownloader& d)
            : downloader (d)
        {
            downloader.getBroadcaster().addActionListener (this);
        }
        ~Messages() override { downloader.getBroadcaster().removeActionListener (this); }

        // A single message delivered off the message thread sets offMessageThread for the rest of
        // the test. For download_progress, progress_ is read when the message is delivered, not
        // when it was sent, so several reports can read the same later value.
        void actionListenerCallback (const juce::String& message) override
        {
            received.add (message);
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                offMessageThread = true;
            if (message == "download_progress" && watched.isNotEmpty())
                if (auto* item = downloader.find (watched.toStdString()))
                    progressSeen.push_back (item->progress_);
        }

        int count (const juce::String& message) const
        {
            int n = 0;
            for (auto& m : received)
                n += m == message ? 1 : 0;
            return n;
        }

        ZylHubDownloader& downloader;
        juce::StringArray received;
        bool offMessageThread = false;
        // While empty, no progress is recorded.
        juce::String watched;
        std::vector<double> progressSeen;
    };

    const std::string sample = "Corvina-1.2.0.dmg";

    // The image is expected in the sandbox-installers folder of the build folder; the first test
    // asserts that it exists.
    juce::File sampleImage()
    {
        return TestSupport::binaryDir().getChildFile ("sandbox-installers").getChildFile (sample);
    }

    /** The installer application the hub opens after a download: a script that marks when it
        starts, stays open until the test releases it (or 30 s pass) and marks when it ends. It is
        released when this object goes, so a failed test leaves no installer waiting. */
    struct HeldInstaller
    {
        // Writes a shell script that creates the started file, polls for the release file every
        // 0.05 s up to 600 times (30 s), then creates the ended file. The script is set as
        // SANDOLO_INSTALLER_APP for as long as this object holds the ScopedEnv.
        explicit HeldInstaller (const juce::File& folder)
            : started (folder.getChildFile ("installer-started"))
            , release (folder.getChildFile ("installer-may-end"))
            , ended (folder.getChildFile ("installer-ended"))
        {
            const auto script = folder.getChildFile ("HeldInstaller");
            // Written with no byte-order mark and with plain line feeds, so that sh reads the
            // first line as the interpreter line.
            script.replaceWithText ("#!/bin/sh\ntouch '" + started.getFullPathName() +
                                        "'\ni=0\nwhile [ ! -e '" + release.getFullPathName() +
                                        "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\ntouch '" +
                                        ended.getFullPathName() + "'\n",
                                    false, false, "\n");
            // Without the execute bit the script could not be started as an application.
            script.setExecutePermission (true);
            app =
                std::make_unique<TestSupport::ScopedEnv> ("SANDOLO_INSTALLER_APP", script.getFullPathName());
        }

        // Creating the release file lets a still-waiting script finish even when an assertion
        // ended the test early.
        ~HeldInstaller() { release.create(); }

        // Declared in the order of the initialiser list, which is the order in which they are
        // initialised.
        juce::File started, release, ended;
        std::unique_ptr<TestSupport::ScopedEnv> app;
    };

    class DownloaderTest : public ::testing::Test
    {
    protected:
        // The image's own size, as text, becomes the published length. Tests that need another
        // length call catalogue.set afterwards with the same URL.
        void publish (const std::string& product, const std::string& file, const juce::File& image,
                      InstallerServer::Mode mode = InstallerServer::Mode::whole, bool installed = false)
        {
            server.serve (file, image, mode);
            catalogue.set (product, { server.url (file), std::to_string (image.getSize()), installed });
        }

        // Looks the item up again on every check, so an item that was replaced or removed is seen
        // as it is now. Returns false if the state is not reached within the timeout (15 s by
        // default).
        bool waitForState (const std::string& name, int state, int timeoutMs = 15000)
        {
            return pumpUntil (
                [&]
                {
                    auto* item = downloader.find (name);
                    return item != nullptr && item->state_ == state;
                },
                timeoutMs);
        }

        /** Keeps what the user would be told of each failure instead of showing it. */
        struct RecordingDownloader : ZylHubDownloader
        {
            using ZylHubDownloader::ZylHubDownloader;
            // Records the text instead of showing it, so tests can compare it with failureMessage.
            void reportDownloadFailure (const juce::String& message) override { failures.add (message); }
            juce::StringArray failures;
        };

        // Constructed in this order and destroyed in reverse. The environment exists before
        // anything uses it, and Messages goes before the downloader it listens to.
        Environment env;
        InstallerServer server;
        FakeCatalogue catalogue;
        RecordingDownloader downloader{ catalogue.lookup() };
        Messages messages{ downloader };
    };
} // namespace

// Slow mode spreads the body over many pieces, so several progress reports arrive before
// completion.
TEST_F (DownloaderTest, DownloadReportsProgressInstallsAndCompletesOnTheMessageThread)
{
    ASSERT_TRUE (sampleImage().existsAsFile());
    publish ("TESK Corvina", sample, sampleImage(), InstallerServer::Mode::slow);
    messages.watched = "TESK Corvina";

    auto* item = downloader.applyDownload ("TESK Corvina");
    ASSERT_NE (item, nullptr);
    EXPECT_EQ (item->target_, env.downloadFolder().getChildFile (sample));
    // The state is downloading as soon as startDownload returns; the transfer continues in the
    // background.
    ASSERT_TRUE (item->startDownload (&downloader));
    EXPECT_EQ (item->state_, ZylHubDownloader::stateDownloading);

    // pumpUntil runs the message loop, which is where the broadcaster's messages are delivered.
    ASSERT_TRUE (pumpUntil ([&] { return messages.count ("download_completed") == 1; }));
    EXPECT_EQ (item->state_, ZylHubDownloader::stateDone);
    EXPECT_FALSE (messages.offMessageThread);

    // Every fraction read during a transfer with a known length is expected to lie between 0 and
    // 1.
    ASSERT_FALSE (messages.progressSeen.empty());
    for (auto fraction : messages.progressSeen)
    {
        EXPECT_GE (fraction, 0.0);
        EXPECT_LE (fraction, 1.0);
    }

    // The receipt and the installed version file show that the installer actually ran in the
    // sandbox.
    EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.2.0");
    EXPECT_TRUE (env.installRoot()
                     .getChildFile ("Library/Application Support/TESK/Corvina/version.txt")
                     .existsAsFile());
}

SANDOLO_DISPLAY_TEST_F (DownloaderTest, AnEndedInstallationLeavesNoImageNorUnpackedFolderAndNothingElseGoes)
{
    // The user's own files in the download folder, one of them named like a mount folder.
    auto folder = env.downloadFolder();
    // The last file sits in the folder that the Embra image would be unpacked into, further down.
    const juce::File foreign[] = { folder.getChildFile ("Read Me.txt"),
                                   folder.getChildFile ("Mine/notes.txt"),
                                   folder.getChildFile ("Embra-1.1.0/kept.txt") };
    for (auto& file : foreign)
        ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText ("the user's"));

    struct Case
    {
        const char* product;
        const char* file;
        bool installed; // the update path, with administrator rights; otherwise the installer application
    };
    // One product uses the installer application and one uses the update path for an installed
    // product; both must leave the folder the same way.
    const Case cases[] = { { "TESK Corvina", "Corvina-1.2.0.dmg", false },
                           { "TESK Corvina update", "Corvina-update-1.2.0.dmg", true } };

    for (auto& c : cases)
    {
        publish (c.product, c.file, sampleImage(), InstallerServer::Mode::whole, c.installed);
        auto* item = downloader.applyDownload (c.product);
        ASSERT_NE (item, nullptr) << c.file;
        ASSERT_TRUE (item->startDownload (&downloader)) << c.file;
        ASSERT_TRUE (waitForState (c.product, ZylHubDownloader::stateDone)) << c.file;

        EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.2.0") << c.file;
        EXPECT_FALSE (folder.getChildFile (c.file).exists()) << c.file;
        // upToLastOccurrenceOf keeps the name before its last dot: "Corvina-1.2.0.dmg" gives
        // "Corvina-1.2.0", the unpacked folder that must be gone.
        EXPECT_FALSE (
            folder.getChildFile (juce::String (c.file).upToLastOccurrenceOf (".", false, false)).exists())
            << c.file;
    }

    // A foreign folder in the way of a mount point fails that installation and stays as it was.
    publish ("TESK Embra", "Embra-1.1.0.dmg", sampleImage());
    // The foreign Embra-1.1.0 folder is expected to fail this installation, and even then the
    // downloaded image must be removed.
    auto* item = downloader.applyDownload ("TESK Embra");
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (item->startDownload (&downloader));
    ASSERT_TRUE (waitForState ("TESK Embra", ZylHubDownloader::stateFailed));
    EXPECT_FALSE (folder.getChildFile ("Embra-1.1.0.dmg").exists());

    // None of the user's files may be touched, including the one in the way.
    for (auto& file : foreign)
        EXPECT_EQ (file.loadFileAsString(), "the user's") << file.getFullPathName();
    // Once every installation has ended, the record list of files the hub made is gone.
    EXPECT_FALSE (DownloadFolderRecord::listFileOf (folder).exists());
}

TEST_F (DownloaderTest, TheNextStartRemovesWhatAnInstallationStillOpenLeftAndOnlyThat)
{
    // A package opened without waiting left its image mounted when the hub ended.
    auto folder = env.downloadFolder();
    // The image and the folder named like it are what the hub made, and both are entered in the
    // record.
    auto image = folder.getChildFile ("Abc.dmg");
    auto mounted = folder.getChildFile ("Abc");
    ASSERT_TRUE (mounted.createDirectory() && image.replaceWithText ("an image"));
    ASSERT_TRUE (mounted.getChildFile ("A.pkg").replaceWithText ("a package"));
    DownloadFolderRecord::add (image);
    DownloadFolderRecord::add (mounted);

    // What the hub did not make: a file, a folder, and a link to a folder outside.
    const juce::File foreign[] = { folder.getChildFile ("Abc 2.dmg"), folder.getChildFile ("Other/x.pkg") };
    for (auto& file : foreign)
        ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText ("the user's"));
    auto outside = env.folder().getChildFile ("outside/keep.txt");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory() && outside.replaceWithText ("kept"));
    auto link = folder.getChildFile ("Linked");
    // The link points outside the download folder and is recorded. The test expects only the link
    // to go, with the folder it points to left intact.
    ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (link, true));
    DownloadFolderRecord::add (link);

    // Constructing a downloader is enough to trigger the cleanup of recorded entries.
    ZylHubDownloader next{ catalogue.lookup() };

    // Recorded entries are removed, unrecorded ones are kept, and the record list itself goes.
    EXPECT_FALSE (image.exists());
    EXPECT_FALSE (mounted.exists());
    EXPECT_FALSE (link.isSymbolicLink());
    EXPECT_TRUE (outside.existsAsFile());
    for (auto& file : foreign)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
    EXPECT_FALSE (DownloadFolderRecord::listFileOf (folder).exists());
}

TEST_F (DownloaderTest, TheDownloadFolderIsInTheDesktopsDownloadFolder)
{
    struct Case
    {
        const char* userDirs; // the desktop's configuration; null: none
        const char* expected; // below the home folder
    };
    // A localised folder is used as given. A setting equal to the home folder, or no configuration
    // at all, falls back to Downloads.
    const Case cases[] = {
        { "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n",
          "T\u00e9l\u00e9chargements/TESK Sandolo" },
        { "XDG_DOWNLOAD_DIR=\"$HOME/\"\n",
          "Downloads/TESK Sandolo" }, // the home itself: not a folder of its own
        { nullptr, "Downloads/TESK Sandolo" },
    };

    for (auto& c : cases)
    {
        TestSupport::TemporaryDir config;
        // Each case gets its own empty configuration folder, so a file written in one case cannot
        // leak into the next.
        TestSupport::ScopedEnv configEnv ("XDG_CONFIG_HOME", config.get().getFullPathName());
        if (c.userDirs != nullptr)
        {
            // CharPointer_UTF8 is needed because the literal holds UTF-8 bytes beyond ASCII, which
            // a plain const char* would not decode as UTF-8.
            ASSERT_TRUE (config.get()
                             .getChildFile ("user-dirs.dirs")
                             .replaceWithText (juce::String (juce::CharPointer_UTF8 (c.userDirs))));
        }

        EXPECT_EQ (ZylHubFilePath::downloadFolderPath(),
                   env.folder().getChildFile (juce::String (juce::CharPointer_UTF8 (c.expected))))
            << (c.userDirs != nullptr ? c.userDirs : "none");
    }
}

TEST_F (DownloaderTest, OneItemPerProductIdentifier)
{
    publish ("TESK Corvina", sample, sampleImage(), InstallerServer::Mode::slow);

    auto* item = downloader.applyDownload ("TESK Corvina");
    ASSERT_NE (item, nullptr);
    ASSERT_TRUE (item->startDownload (&downloader));

    // Identifiers are compared exactly, as the catalogue compares them.
    EXPECT_EQ (downloader.applyDownload ("TESK Corvina"), nullptr);
    EXPECT_EQ (downloader.find ("TESK Corvina"), item);
    EXPECT_EQ (downloader.find ("tesk corvina"), nullptr);
    EXPECT_EQ (downloader.find ("TESK Wrenna"), nullptr);

    ASSERT_TRUE (pumpUntil ([&] { return messages.count ("download_completed") == 1; }));
    // A single entry shows that the installer application ran once for the single item.
    EXPECT_EQ (env.toolLog ("Installer").size(), 1u);

    // A completed product keeps its item for the rest of the run.
    EXPECT_EQ (downloader.applyDownload ("TESK Corvina"), nullptr);
}

SANDOLO_DISPLAY_TEST_F (DownloaderTest, FailuresEndAsFailedDownloadsAndRunNothing)
{

    using Failure = ZylHubDownloader::DownloadFailure;
    // One row for each way a download can fail, with the failure kind the user is expected to be
    // told.
    struct Case
    {
        const char* what;
        InstallerServer::Mode mode;
        // null keeps the length publish() records. "" publishes no length, and "99" publishes a
        // length the image does not have.
        const char* length; // what the feed publishes; null: the image's own length
        std::vector<Package> packages;
        Failure told;
    };
    const std::vector<Package> signedPackage{ { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0" } };
    // With no length anywhere, a cut-short body looks complete to the transfer, so the expected
    // failure is the installer's. The stalled row relies on stallTimeoutMs, since the server stays
    // silent for up to 10 s.
    const Case cases[] = {
        { "not found", InstallerServer::Mode::missing, nullptr, signedPackage, Failure::transferFailed },
        { "error page, no published length", InstallerServer::Mode::missing, "", signedPackage,
          Failure::transferFailed },
        { "wrong length", InstallerServer::Mode::whole, "99", signedPackage, Failure::transferFailed },
        { "cut short, length announced", InstallerServer::Mode::cutShortAnnounced, "", signedPackage,
          Failure::transferFailed },
        { "cut short, no length anywhere",
          InstallerServer::Mode::cutShort,
          "",
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0" }, { "B.pkg", "jp.co.tesk.pkg.Beta", "1.0.0" } },
          Failure::installerFailed },
        { "stalled", InstallerServer::Mode::stalled, nullptr, signedPackage, Failure::transferFailed },
        { "unsigned",
          InstallerServer::Mode::whole,
          nullptr,
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0", "" } },
          Failure::installerFailed },
    };
    // Far below the stalled server's 10 s wait, so the stalled case fails through the downloader's
    // own timeout.
    downloader.stallTimeoutMs = 500;

    for (auto& c : cases)
    {
        auto name = std::string ("TESK ") + c.what;
        // &c - cases is the row's index, so the files are Case0.dmg to Case6.dmg and no two rows
        // share a file or product.
        auto file = "Case" + std::to_string (&c - cases) + ".dmg";
        auto image = makeImage (env.folder().getChildFile ("images/" + juce::String (file)), c.packages);
        publish (name, file, image, c.mode);
        // Overrides the length publish() just recorded, keeping the same URL.
        if (c.length != nullptr)
            catalogue.set (name, { server.url (file), c.length, false });

        auto* item = downloader.applyDownload (name);
        ASSERT_NE (item, nullptr) << c.what;
        ASSERT_TRUE (item->startDownload (&downloader)) << c.what;
        EXPECT_TRUE (waitForState (name, ZylHubDownloader::stateFailed)) << c.what;
        // Exactly one message per failure is expected; the list is cleared so the next row starts
        // empty.
        EXPECT_EQ (downloader.failures, juce::StringArray (ZylHubDownloader::failureMessage (name, c.told)))
            << c.what;
        downloader.failures.clear();

        // None of the three tool logs may gain an entry, so nothing was run for a failed download.
        EXPECT_TRUE (env.toolLog ("Installer").empty()) << c.what;
        EXPECT_TRUE (env.toolLog ("installer").empty()) << c.what;
        EXPECT_TRUE (env.toolLog ("osascript").empty()) << c.what;
        // A failed installation leaves neither the image nor anything unpacked from it.
        EXPECT_FALSE (env.downloadFolder().getChildFile (file).exists()) << c.what;
        // The folder named like the image without its extension must not remain either.
        EXPECT_FALSE (env.downloadFolder().getChildFile ("Case" + std::to_string (&c - cases)).exists())
            << c.what;
        EXPECT_TRUE (env.downloadFolder().findChildFiles (juce::File::findFiles, false, "*.part").isEmpty())
            << c.what;
    }
    // Not one failed row may be broadcast as completed.
    EXPECT_EQ (messages.count ("download_completed"), 0);
}

TEST_F (DownloaderTest, AFailureNamesTheProductAndWhetherItsNextDownloadResumes)
{
    // A transfer that breaks off after a validator and a length arrived keeps its file.
    publish ("TESK Corvina", sample, sampleImage(), InstallerServer::Mode::cutShortResumable);
    auto* item = downloader.applyDownload ("TESK Corvina");
    ASSERT_TRUE (item->startDownload (&downloader));
    ASSERT_TRUE (waitForState ("TESK Corvina", ZylHubDownloader::stateFailed));
    EXPECT_EQ (downloader.failures,
               juce::StringArray (ZylHubDownloader::failureMessage (
                   "TESK Corvina", ZylHubDownloader::DownloadFailure::transferBrokeOff)));
    EXPECT_FALSE (env.downloadFolder().findChildFiles (juce::File::findFiles, false, "*.part").isEmpty());

    using Failure = ZylHubDownloader::DownloadFailure;
    // The three kinds are told apart by their text: both transfer kinds start alike, one mentions
    // resuming and one mentions starting over, and an installer failure mentions no download.
    const auto text = [] (Failure failure)
    { return ZylHubDownloader::failureMessage ("TESK Corvina", failure); };
    for (auto failure : { Failure::transferFailed, Failure::transferBrokeOff, Failure::installerFailed })
        EXPECT_TRUE (text (failure).contains ("TESK Corvina")) << text (failure);
    EXPECT_TRUE (text (Failure::transferFailed).startsWith ("Cannot download the file"));
    EXPECT_TRUE (text (Failure::transferBrokeOff).startsWith ("Cannot download the file"));
    EXPECT_TRUE (text (Failure::transferBrokeOff).contains ("resume"));
    EXPECT_TRUE (text (Failure::transferFailed).contains ("from the beginning"));
    EXPECT_FALSE (text (Failure::installerFailed).contains ("Cannot download"));
}

TEST_F (DownloaderTest, OnlyWebAddressesAreFetched)
{
    auto local = env.folder().getChildFile ("Secret.dmg");
    local.replaceWithText ("not for the download folder");

    // A file URL, an ftp URL and plain http to a non-loopback host must all be refused before any
    // transfer starts.
    for (auto url :
         { juce::String ("file://") + local.getFullPathName(), juce::String ("ftp://127.0.0.1/Secret.dmg"),
           juce::String ("http://updates.example/Secret.dmg") })
    {
        catalogue.set ("TESK Corvina", { url.toStdString(), {}, false });
        auto* item = downloader.applyDownload ("TESK Corvina");
        ASSERT_NE (item, nullptr) << url;
        EXPECT_FALSE (item->startDownload (&downloader)) << url;
        // Resigning removes the item, so the next applyDownload in the loop gives a fresh one.
        downloader.resignDownload ("TESK Corvina");
    }
    // Gives any queued work 200 ms to run before checking that nothing landed in the download
    // folder.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (env.downloadFolder().findChildFiles (juce::File::findFiles, false).isEmpty());
}

TEST_F (DownloaderTest, ATransferGoesToAPartialFileThatCancellingRemoves)
{
    // Large enough to be still running when it is cancelled: 100 slow pieces.
    auto big = env.folder().getChildFile ("images/Big-1.0.0.dmg");
    big.getParentDirectory().createDirectory();
    // 400 KiB of zeros: 100 pieces of 4096 bytes at 20 ms each, at least 2 s of transfer.
    juce::MemoryBlock data (400 * 1024, true);
    big.replaceWithData (data.getData(), data.getSize());

    publish ("TESK Corvina", "Big-1.0.0.dmg", big, InstallerServer::Mode::slow);
    publish ("TESK Wrenna", "Big-1.0.0.dmg", big, InstallerServer::Mode::slow);
    auto target = env.downloadFolder().getChildFile ("Big-1.0.0.dmg");
    // Partial files are hidden: a leading dot, then the target name, then more text, ending in
    // .part.
    auto partialFiles = [&]
    { return env.downloadFolder().findChildFiles (juce::File::findFiles, false, ".*.part"); };

    // Once by resigning the item, once as the hub does when it quits.
    for (auto quit : { false, true })
    {
        // Both products download to the same target name; the first transfer is gone before the
        // second starts.
        auto name = quit ? "TESK Wrenna" : "TESK Corvina";
        ASSERT_TRUE (downloader.applyDownload (name)->startDownload (&downloader)) << quit;
        // Waits until the single partial file has received data, so the cancel below hits a
        // transfer that is running.
        ASSERT_TRUE (
            pumpUntil ([&] { return partialFiles().size() == 1 && partialFiles()[0].getSize() > 0; }))
            << quit;
        auto partial = partialFiles()[0];
        EXPECT_TRUE (partial.getFileName().startsWith (".Big-1.0.0.dmg.")) << partial.getFileName();
        // The target name is not used until the transfer is complete.
        EXPECT_FALSE (target.exists()) << quit;

        if (quit)
            downloader.cancelTransfers();
        else
            downloader.resignDownload (name);

        // Both ways of stopping are expected to remove the partial file before they return,
        // without the loop being pumped.
        EXPECT_FALSE (partial.exists()) << quit;
        EXPECT_FALSE (target.exists()) << quit;
    }
}

SANDOLO_DISPLAY_TEST_F (DownloaderTest, ATransferThatFailsAtOnceIsAFailedDownload)
{

    // Nothing listens on the discard port of the loopback host.
    catalogue.set ("TESK Corvina", { "http://127.0.0.1:9/downloads/Corvina-1.2.0.dmg", {}, false });
    auto* item = downloader.applyDownload ("TESK Corvina");
    ASSERT_TRUE (item->startDownload (&downloader));
    EXPECT_TRUE (waitForState ("TESK Corvina", ZylHubDownloader::stateFailed));
    EXPECT_TRUE (env.downloadFolder().findChildFiles (juce::File::findFiles, false).isEmpty());
}

SANDOLO_DISPLAY_TEST_F (DownloaderTest, RetryAfterAFailureReplacesTheItem)
{

    // missing makes the first attempt fail with 404; publishing again replaces both the served
    // entry and the catalogue entry.
    publish ("TESK Corvina", sample, sampleImage(), InstallerServer::Mode::missing);
    auto* failed = downloader.applyDownload ("TESK Corvina");
    ASSERT_TRUE (failed->startDownload (&downloader));
    ASSERT_TRUE (waitForState ("TESK Corvina", ZylHubDownloader::stateFailed));

    publish ("TESK Corvina", sample, sampleImage(), InstallerServer::Mode::slow);
    // After a failure, applyDownload gives a new item, idle and at zero progress, and find returns
    // that new item.
    auto* retry = downloader.applyDownload ("TESK Corvina");
    ASSERT_NE (retry, nullptr);
    EXPECT_EQ (downloader.find ("TESK Corvina"), retry);
    EXPECT_EQ (retry->state_, ZylHubDownloader::stateIdle);
    EXPECT_EQ (retry->progress_, 0.0);

    ASSERT_TRUE (retry->startDownload (&downloader));
    ASSERT_TRUE (pumpUntil ([&] { return messages.count ("download_completed") == 1; }));
    EXPECT_EQ (downloader.find ("TESK Corvina")->state_, ZylHubDownloader::stateDone);
    EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.2.0");
}

TEST_F (DownloaderTest, UnknownLengthGivesANegativeFraction)
{
    // No published length and no Content-Length, so the downloader cannot compute a fraction while
    // the transfer runs.
    publish ("TESK Corvina", sample, sampleImage(), InstallerServer::Mode::unknownLength);
    catalogue.set ("TESK Corvina", { server.url (sample), {}, false });
    messages.watched = "TESK Corvina";

    ASSERT_TRUE (downloader.applyDownload ("TESK Corvina")->startDownload (&downloader));
    ASSERT_TRUE (pumpUntil ([&] { return messages.count ("download_completed") == 1; }));

    // Every report during the transfer is negative; once the file is complete the fraction is 1.
    // A report is read when its message arrives, so the last transfer reports may already read 1.
    ASSERT_GE (messages.progressSeen.size(), 2u);
    EXPECT_EQ (messages.progressSeen.back(), 1.0);
    // Drops the trailing reads of 1.0; every earlier report must be negative.
    while (! messages.progressSeen.empty() && messages.progressSeen.back() == 1.0)
        messages.progressSeen.pop_back();
    ASSERT_FALSE (messages.progressSeen.empty());
    for (auto fraction : messages.progressSeen)
        EXPECT_LT (fraction, 0.0);
}

TEST_F (DownloaderTest, TwoDownloadsEndingTogetherAreBothReportedByTheFirstCompletion)
{
    auto other = makeImage (env.folder().getChildFile ("images/Wrenna-1.8.0.dmg"),
                            { { "TESK Wrenna.pkg", "jp.co.tesk.pkg.Wrenna", "1.8.0" } });
    publish ("TESK Corvina", sample, sampleImage());
    publish ("TESK Wrenna", "Wrenna-1.8.0.dmg", other);

    auto* first = downloader.applyDownload ("TESK Corvina");
    auto* second = downloader.applyDownload ("TESK Wrenna");
    ASSERT_TRUE (first->startDownload (&downloader));
    ASSERT_TRUE (second->startDownload (&downloader));

    // Both installations end before the message thread runs any completion function.
    auto end = juce::Time::getMillisecondCounter() + 15000;
    // Sleeps instead of pumping the message loop, so no completion function can run before both
    // items have reached stateInstallerRan.
    while ((first->state_ != ZylHubDownloader::stateInstallerRan ||
            second->state_ != ZylHubDownloader::stateInstallerRan) &&
           juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);
    ASSERT_EQ (first->state_, ZylHubDownloader::stateInstallerRan);
    ASSERT_EQ (second->state_, ZylHubDownloader::stateInstallerRan);

    // Both completions arrive once the loop runs, even though both installations ended before any
    // completion function ran.
    ASSERT_TRUE (pumpUntil ([&] { return messages.count ("download_completed") == 2; }));
    EXPECT_EQ (first->state_, ZylHubDownloader::stateDone);
    EXPECT_EQ (second->state_, ZylHubDownloader::stateDone);
}

TEST_F (DownloaderTest, ResignDuringTheInstallationNeitherBlocksNorCrashes)
{
    // Resigning must return while the installer is still open: no clock needed.
    HeldInstaller installer (env.folder());
    const auto& started = installer.started;
    const auto& ended = installer.ended;

    publish ("TESK Corvina", sample, sampleImage());
    ASSERT_TRUE (downloader.applyDownload ("TESK Corvina")->startDownload (&downloader));
    auto end = juce::Time::getMillisecondCounter() + 15000;
    while (! started.exists() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);
    ASSERT_TRUE (started.exists());

    // The script is still waiting for its release file, so if resigning waited for the installer,
    // the ended file would already exist.
    downloader.resignDownload ("TESK Corvina");
    EXPECT_FALSE (ended.exists()) << "resigning waited for the installer to end";
    EXPECT_EQ (downloader.find ("TESK Corvina"), nullptr);

    // The installation ends; the resigned item is released and never reported.
    installer.release.create();
    // Pumps until the script ends, then 300 ms more, so any completion for the resigned item would
    // have been delivered by now.
    end = juce::Time::getMillisecondCounter() + 15000;
    while (! ended.exists() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (messages.count ("download_completed"), 0);
    // A resigned item leaves no entry behind, so the product can be applied again.
    EXPECT_NE (downloader.applyDownload ("TESK Corvina"), nullptr);
}

TEST_F (DownloaderTest, CompleteFileShowsAsCompleteBeforeTheInstallerRuns)
{
    // The installer stays open until the test has looked.
    HeldInstaller installer (env.folder());
    const auto& started = installer.started;

    // Sent whole: the framework's last progress report comes before the last read, below 1.
    publish ("TESK Corvina", sample, sampleImage());
    messages.watched = "TESK Corvina";
    auto* item = downloader.applyDownload ("TESK Corvina");
    ASSERT_TRUE (item->startDownload (&downloader));

    // The installer has started but is held, so the item must still be downloading, yet its
    // progress must already read 1.
    ASSERT_TRUE (pumpUntil (
        [&] {
            return started.exists() && ! messages.progressSeen.empty() && messages.progressSeen.back() == 1.0;
        }))
        << (messages.progressSeen.empty() ? -2.0 : messages.progressSeen.back());
    EXPECT_EQ (item->state_, ZylHubDownloader::stateDownloading);
    EXPECT_EQ (item->progress_, 1.0);

    installer.release.create();
    ASSERT_TRUE (pumpUntil ([&] { return messages.count ("download_completed") == 1; }));
}

TEST_F (DownloaderTest, StartFailsForTargetsOutsideTheDownloadFolder)
{
    // Each URL gives an unusable last part: empty, ".", "..", one starting with "~", or a hidden
    // name.
    const char* urls[] = { "",
                           "http://127.0.0.1:9/downloads/",
                           "http://127.0.0.1:9/downloads/.",
                           "http://127.0.0.1:9/downloads/..",
                           "http://127.0.0.1:9/~root",
                           "http://127.0.0.1:9/downloads/~",
                           "http://127.0.0.1:9/downloads/.Corvina.dmg" };
    for (auto* url : urls)
    {
        catalogue.set ("TESK Corvina", { url, {}, false });
        auto* item = downloader.applyDownload ("TESK Corvina");
        ASSERT_NE (item, nullptr) << url;
        EXPECT_FALSE (item->startDownload (&downloader)) << url;
        // A refused start leaves the item idle, and resigning removes it.
        EXPECT_EQ (item->state_, ZylHubDownloader::stateIdle) << url;
        downloader.resignDownload ("TESK Corvina");
        EXPECT_EQ (downloader.find ("TESK Corvina"), nullptr) << url;
    }
    // The download folder is expected to exist even though every start was refused.
    EXPECT_TRUE (env.downloadFolder().isDirectory());
}

TEST_F (DownloaderTest, ProductsTheHubUpdateAndTheAvatarShareOneFileNameRule)
{
    struct Case
    {
        const char* lastPart;
        bool plain;
    };
    // One rule for all three callers: empty, ".", "..", a leading "~" and a leading "." are
    // refused, while "~" inside a name and spaces are allowed.
    const Case cases[] = {
        { "Corvina.dmg", true },  { "TESK Sandolo 1.4.dmg", true },
        { "a~b", true },          { "", false },
        { ".", false },           { "..", false },
        { "~", false },           { "~root", false },
        { ".hidden.dmg", false }, { ".Corvina.dmg.part", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.lastPart);
        // The query is expected to play no part in the name: the accepted target is the last path
        // part alone.
        const auto url = juce::String ("https://updates.example/dl/") + c.lastPart + "?size=2";
        EXPECT_EQ (ZylHubFilePath::isPlainFileName (c.lastPart), c.plain);
        EXPECT_EQ (AppNewVersionComponent::targetFileNameFor (url).isNotEmpty(), c.plain);
        EXPECT_EQ (TeskIdUser::avatarFileName (juce::URL (url)).isNotEmpty(), c.plain);

        catalogue.set ("TESK Corvina", { url.toStdString(), {}, false });
        auto* item = downloader.applyDownload ("TESK Corvina");
        ASSERT_NE (item, nullptr);
        // For a refused name, target_ is the download folder itself rather than a file in it.
        EXPECT_EQ (item->target_ != env.downloadFolder(), c.plain);
        if (c.plain)
        {
            EXPECT_EQ (item->target_, env.downloadFolder().getChildFile (c.lastPart));
        }
        downloader.resignDownload ("TESK Corvina");
    }
}

TEST_F (DownloaderTest, DownloadFolderFallsBackToSuffixWhenTheNameIsTakenByAFile)
{
    // A plain file holds the download folder's name, so a "-1" suffix is expected instead.
    env.folder().getChildFile ("Downloads").createDirectory();
    env.folder().getChildFile ("Downloads/TESK Sandolo").replaceWithText ("not a folder");
    auto fallback = env.folder().getChildFile ("Downloads/TESK Sandolo-1");
    // The fallback path is reported before the folder exists; applyDownload then creates it.
    EXPECT_EQ (ZylHubFilePath::downloadFolderPath(), fallback); // named before it exists
    publish ("TESK Corvina", sample, sampleImage());

    auto* item = downloader.applyDownload ("TESK Corvina");
    ASSERT_NE (item, nullptr);
    EXPECT_TRUE (fallback.isDirectory());
    EXPECT_EQ (ZylHubFilePath::downloadFolderPath(), fallback);
    EXPECT_EQ (item->target_, fallback.getChildFile (sample));
}

TEST_F (DownloaderTest, StartingRemovesPartialFilesThatAKilledTransferLeft)
{
    // What a hub or command killed mid-way leaves, beside files the transfers never make.
    auto folder = env.downloadFolder();
    folder.createDirectory();
    // Only the shape of a transfer's partial file, a hidden target name with a middle part before
    // ".part", is expected to be removed.
    auto abandoned = folder.getChildFile (".Corvina-1.2.0.dmg.0123456789abcdef.part");
    abandoned.replaceWithText ("half an image");
    // Without the middle part, unhidden, or with a different stem, the file is not a transfer's
    // and must survive.
    const juce::File kept[] = { folder.getChildFile (".Corvina-1.2.0.dmg.part"),
                                folder.getChildFile ("Corvina-1.2.0.dmg"),
                                folder.getChildFile ("notes.part") };
    for (auto& file : kept)
        file.replaceWithText ("not a transfer's");

    // Constructing a downloader is what removes the abandoned partial file.
    ZylHubDownloader another{ catalogue.lookup() };
    EXPECT_FALSE (abandoned.exists());
    for (auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
}
