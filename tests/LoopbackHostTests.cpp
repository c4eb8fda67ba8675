#include "FileTransfer.h"
#include "HttpSession.h"
#include "LoopbackHost.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (LoopbackHost, OneRuleOfTheMachinesOwnHosts)
{
    const std::pair<const char*, bool> cases[] = {
        { "localhost", true },   { "LocalHost", true },          { "::1", true },
        { "[::1]", true },       { "127.0.0.1", true },          { "127.0.0.2", true },
        { "127.1.2.3", true },   { "127.255.255.255", true },    { "127.0.0.01", false },
        { "127.1", false },      { "127.0.0.256", false },       { "127.0.0.-1", false },
        { "128.0.0.1", false },  { "127.0.0.1.example", false }, { "localhost.example", false },
        { "0x7f.0.0.1", false }, { "2130706433", false },        { "::2", false },
        { "", false },
    };
    for (auto [host, loopback] : cases)
        EXPECT_EQ (LoopbackHost::isLoopbackHost (host), loopback) << host;

    EXPECT_EQ (LoopbackHost::hostOf ("http://[::1]:8080/a"), "::1");
    EXPECT_EQ (LoopbackHost::hostOf ("http://127.0.0.2:8080/a?b#c"), "127.0.0.2");
    EXPECT_EQ (LoopbackHost::hostOf ("http://me@127.0.0.2/"), "");
    EXPECT_TRUE (LoopbackHost::isLoopbackAddress ("http://127.0.0.2:8080/feed"));
    EXPECT_FALSE (LoopbackHost::isLoopbackAddress ("http://me@127.0.0.2/"));
}

TEST (LoopbackHost, EveryLoopbackAddressIsReachedWithoutTheUsersProxy)
{
    // The user's proxy (on 127.0.0.1) answers whatever it is asked; a deployment on another
    // loopback address must never reach it, while any other host does.
    juce::String deploymentURL;
    LoopbackHttpServer proxy (
        [&deploymentURL] (const juce::String& head, juce::StreamingSocket& client)
        {
            // A remote server whose reply sends the client on to the loopback deployment.
            if (head.startsWith ("GET http://updates.invalid/hop "))
                LoopbackHttpServer::send (client,
                                          "HTTP/1.1 302 Found\r\nLocation: " + deploymentURL +
                                              "feed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            else
                LoopbackHttpServer::sendBody (client, "text/plain", "proxied", 7);
        });
    LoopbackHttpServer deployment ([] (const juce::String&, juce::StreamingSocket& client)
                                   { LoopbackHttpServer::sendBody (client, "text/plain", "direct", 6); },
                                   "127.0.0.2");
    deploymentURL = deployment.baseURL();
    const auto proxyAddress = proxy.baseURL().dropLastCharacters (1);
    TestSupport::ScopedEnv http ("http_proxy", proxyAddress);
    TestSupport::ScopedEnv all ("ALL_PROXY", proxyAddress);
    TestSupport::ScopedEnv none ("no_proxy", "");

    auto fetch = [] (const juce::String& url)
    {
        HttpSession::Request request;
        request.url = url;
        request.maxRedirects = 2;
        request.timeoutMs = 10000;
        const auto response = HttpSession::perform (request);
        return juce::String (response.body);
    };
    EXPECT_EQ (fetch (deployment.baseURL() + "feed"), "direct");
    EXPECT_TRUE (proxy.requestLines().isEmpty()) << proxy.requestLines().joinIntoString ("\n");

    TestSupport::TemporaryDir dir;
    struct Waiter : public juce::URL::DownloadTaskListener
    {
        void finished (juce::URL::DownloadTask*, bool succeeded) override
        {
            success = succeeded;
            done.signal();
        }
        juce::WaitableEvent done;
        std::atomic<bool> success{ false };
    } waiter;
    auto transfer =
        FileTransfer::create (juce::URL (deployment.baseURL() + "A.dmg"), dir / "A.dmg", &waiter, {});
    ASSERT_NE (transfer, nullptr);
    ASSERT_TRUE (transfer->start());
    ASSERT_TRUE (waiter.done.wait (20000));
    EXPECT_TRUE (waiter.success.load());
    EXPECT_EQ ((dir / "A.dmg").loadFileAsString(), "direct");
    EXPECT_TRUE (proxy.requestLines().isEmpty()) << proxy.requestLines().joinIntoString ("\n");

    // The proxy is really used for what is not the machine's own, and a redirect from there to
    // a loopback address leaves it again.
    EXPECT_EQ (fetch ("http://updates.invalid/feed"), "proxied");
    EXPECT_EQ (fetch ("http://updates.invalid/hop"), "direct");
    EXPECT_EQ (proxy.requestLines(), juce::StringArray ({ "GET http://updates.invalid/feed HTTP/1.1",
                                                          "GET http://updates.invalid/hop HTTP/1.1" }));
}
