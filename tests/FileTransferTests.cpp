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
        { "http://127.evil.example/A.dmg", false }, // a name, not a loopback address
        { "file:///etc/passwd", false },
        { "ftp://127.0.0.1/A.dmg", false },
        { "https:///A.dmg", false },
        { "", false },
    };
    for (auto [address, accepted] : cases)
        EXPECT_EQ (FileTransfer::isAcceptableAddress (address), accepted) << address;
}
