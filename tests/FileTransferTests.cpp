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
