#include "FileTransfer.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    class Waiter : public juce::URL::DownloadTaskListener
    {
    public:
        void finished (juce::URL::DownloadTask*, bool succeeded) override
        {
            success = succeeded;
            done.signal();
        }

        juce::WaitableEvent done;
        std::atomic<bool> success{ false };
    };

    /** "/file" answers with a small body; "/to/<n>" redirects to the n-th of the given addresses. */
    LoopbackHttpServer::Handler redirectingTo (const juce::StringArray& targets)
    {
        return [targets] (const juce::String& head, juce::StreamingSocket& client)
        {
            auto path =
                head.fromFirstOccurrenceOf ("GET ", false, false).upToFirstOccurrenceOf (" ", false, false);
            if (path.startsWith ("/to/"))
            {
                LoopbackHttpServer::send (
                    client, "HTTP/1.1 302 Found\r\nLocation: " + targets[path.substring (4).getIntValue()] +
                                "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
                return;
            }
            LoopbackHttpServer::sendBody (client, "application/octet-stream", "installer", 9);
        };
    }
} // namespace

TEST (FileTransfer, RedirectsAreFollowedOnlyToAcceptableAddresses)
{
    TestSupport::TemporaryDir dir;
    auto local = dir.get().getChildFile ("local.dmg");
    local.replaceWithText ("local file");
    LoopbackHttpServer server (
        redirectingTo ({ "/file", "file://" + local.getFullPathName(), "http://updates.example/file" }));

    const std::pair<juce::String, bool> cases[] = {
        { server.baseURL() + "file", true },
        { server.baseURL() + "to/0", true },
        { server.baseURL() + "to/1", false },
        { server.baseURL() + "to/2", false },
    };

    for (auto& [address, succeeds] : cases)
    {
        SCOPED_TRACE (address);
        auto target = dir.get().getChildFile ("Target.dmg");
        target.deleteFile();
        Waiter waiter;
        auto transfer = FileTransfer::create (juce::URL (address), target, &waiter, {});
        ASSERT_NE (transfer, nullptr);
        ASSERT_TRUE (transfer->start());
        ASSERT_TRUE (waiter.done.wait (10000));
        EXPECT_EQ (waiter.success.load(), succeeds);
        EXPECT_EQ (target.loadFileAsString(), succeeds ? "installer" : "");
        EXPECT_FALSE (transfer->getPartialFile().exists());
    }
}

TEST (FileTransfer, OnlyHttpsOrLoopbackHttpIsAccepted)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://updates.example/A.dmg", true },
        { "http://127.0.0.1:8080/A.dmg", true },
        { "http://localhost/A.dmg", true },
        { "http://[::1]/A.dmg", true },
        { "http://updates.example/A.dmg", false },
        { "http://127.0.0.1@updates.example/A.dmg", false },
        { "https://user@updates.example/A.dmg", false },
        { "http://localhost:x@updates.example/A.dmg", false },
        { "http://127.evil.example/A.dmg", false }, // a name, not a loopback address
        { "file:///etc/passwd", false },
        { "ftp://127.0.0.1/A.dmg", false },
        { "https:///A.dmg", false },
        { "", false },
    };
    for (auto [address, accepted] : cases)
        EXPECT_EQ (FileTransfer::isAcceptableAddress (address), accepted) << address;
}

namespace
{
    /** The partial files of transfers in the folder. */
    juce::Array<juce::File> partialFilesIn (const juce::File& folder)
    {
        juce::Array<juce::File> found;
        for (auto& file : folder.findChildFiles (juce::File::findFiles, false))
            if (FileTransfer::isPartialFileName (file.getFileName()))
                found.add (file);
        return found;
    }

    bool waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000 && ! condition(); ++i)
            juce::Thread::sleep (10);
        return condition();
    }
} // namespace

TEST (FileTransfer, TwoTransfersOfOneTargetEachWriteTheirOwnPartialFile)
{
    // The first answer sends half of the body and waits until the second transfer has made its
    // partial file; a shared partial file would then be truncated or renamed by the other.
    const juce::String body = juce::String::repeatedString ("0123456789", 10000);
    juce::WaitableEvent secondStarted;
    std::atomic<int> answered{ 0 };
    LoopbackHttpServer server (
        [&] (const juce::String&, juce::StreamingSocket& client)
        {
            const auto half = body.length() / 2;
            LoopbackHttpServer::send (client,
                                      "HTTP/1.1 200 OK\r\nContent-Length: " + juce::String (body.length()) +
                                          "\r\nConnection: close\r\n\r\n" + body.substring (0, half));
            if (answered++ == 0)
                secondStarted.wait (20000);
            LoopbackHttpServer::send (client, body.substring (half));
        });

    TestSupport::TemporaryDir dir;
    const auto target = dir / "Corvina-1.2.0.dmg";
    Waiter first, second;
    auto a = FileTransfer::create (juce::URL (server.baseURL() + "Corvina-1.2.0.dmg"), target, &first, {});
    auto b = FileTransfer::create (juce::URL (server.baseURL() + "Corvina-1.2.0.dmg"), target, &second, {});
    ASSERT_TRUE (a != nullptr && b != nullptr);
    EXPECT_NE (a->getPartialFile(), b->getPartialFile());

    ASSERT_TRUE (a->start());
    ASSERT_TRUE (waitFor ([&] { return a->getPartialFile().getSize() > 0; }));
    ASSERT_TRUE (b->start());
    ASSERT_TRUE (waitFor ([&] { return b->getPartialFile().existsAsFile(); }));
    // Starting a hub or command now must not take a running transfer's file for an abandoned one.
    EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (dir.get()), 0);
    secondStarted.signal();

    ASSERT_TRUE (first.done.wait (20000));
    ASSERT_TRUE (second.done.wait (20000));
    EXPECT_TRUE (first.success.load());
    EXPECT_TRUE (second.success.load());
    EXPECT_EQ (target.loadFileAsString(), body);
    EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty());
}

TEST (FileTransfer, AbandonedPartialFilesAreRemovedAndNothingElse)
{
    TestSupport::TemporaryDir dir;
    auto outside = dir / "outside.txt";
    outside.replaceWithText ("keep");
    auto folder = dir / "Downloads";
    folder.createDirectory();

    const auto abandoned = folder.getChildFile (".A.dmg.0123456789abcdef.part");
    abandoned.replaceWithText ("half");
    const juce::File kept[] = {
        folder.getChildFile (".A.dmg.part"),                      // not a transfer's name
        folder.getChildFile ("A.dmg.0123456789abcdef.part"),      // not hidden
        folder.getChildFile (".A.dmg.0123456789ABCDEF.part"),     // not the tag's digits
        folder.getChildFile (".A.dmg.0123456789abcdef.part.txt"), // another suffix
        folder.getChildFile (".0123456789abcdef.part"),           // no target name
        folder.getChildFile ("A.dmg"),
    };
    for (auto& file : kept)
        file.replaceWithText ("keep");
    const auto link = folder.getChildFile (".B.dmg.fedcba9876543210.part");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    const auto directory = folder.getChildFile (".C.dmg.fedcba9876543210.part");
    ASSERT_TRUE (directory.createDirectory());

    EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (folder), 1);
    EXPECT_FALSE (abandoned.exists());
    for (auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (directory.isDirectory());
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (dir / "missing"), 0);
}

TEST (FileTransfer, ABodyBeyondTheLargestFileFails)
{
    // One answer that never ends and gives no length, one that announces more than the cap.
    LoopbackHttpServer server (
        [] (const juce::String& head, juce::StreamingSocket& client)
        {
            const bool announced = head.contains ("/announced");
            if (! LoopbackHttpServer::send (
                    client, "HTTP/1.1 200 OK\r\n" +
                                juce::String (announced ? "Content-Length: 10000000\r\n" : "") +
                                "Connection: close\r\n\r\n"))
                return;
            const std::string piece (4096, 'x');
            for (int i = 0; i < 2560; ++i) // 10 MB at most, should the cap not hold
                if (client.waitUntilReady (false, 5000) != 1 ||
                    client.write (piece.data(), (int)piece.size()) < 0)
                    return;
        });

    for (auto path : { "endless", "announced" })
    {
        SCOPED_TRACE (path);
        TestSupport::TemporaryDir dir;
        const auto target = dir / "A.dmg";
        FileTransfer::Options options;
        options.maxLength = 256 * 1024;
        Waiter waiter;
        auto transfer = FileTransfer::create (juce::URL (server.baseURL() + path), target, &waiter, options);
        ASSERT_NE (transfer, nullptr);
        ASSERT_TRUE (transfer->start());
        ASSERT_TRUE (waiter.done.wait (20000));
        EXPECT_FALSE (waiter.success.load());
        EXPECT_FALSE (target.exists());
        EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty());
        EXPECT_LE (transfer->getLengthDownloaded(), options.maxLength);
    }
    EXPECT_EQ (FileTransfer::Options().maxLength, (juce::int64)64 << 30);
}

TEST (FileTransfer, ASlowButSteadyTransferOutlastsTheStallLimit)
{
    // A piece every tenth of a second, for about three and a half stall limits in all: the time
    // without a byte never comes near the limit, however long the whole transfer takes.
    constexpr int pieces = 70, pieceBytes = 100, gapMs = 100;
    LoopbackHttpServer server (
        [] (const juce::String&, juce::StreamingSocket& client)
        {
            if (! LoopbackHttpServer::send (
                    client, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Length: " +
                                juce::String (pieces * pieceBytes) + "\r\nConnection: close\r\n\r\n"))
                return;
            const auto piece = juce::String::repeatedString ("x", pieceBytes);
            for (int i = 0; i < pieces; ++i)
            {
                juce::Thread::sleep (gapMs);
                if (! LoopbackHttpServer::send (client, piece))
                    return;
            }
        });

    TestSupport::TemporaryDir dir;
    const auto target = dir / "Slow.dmg";
    Waiter waiter;
    FileTransfer::Options options;
    options.stallTimeoutMs = 2000;
    auto transfer =
        FileTransfer::create (juce::URL (server.baseURL() + "Slow.dmg"), target, &waiter, options);
    ASSERT_NE (transfer, nullptr);
    ASSERT_TRUE (transfer->start());
    ASSERT_TRUE (waiter.done.wait (300000));
    EXPECT_TRUE (waiter.success.load());
    EXPECT_EQ (target.getSize(), (juce::int64)pieces * pieceBytes);
}
