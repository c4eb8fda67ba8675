#include "HttpSession.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (HttpSession, EveryRedirectHopPassesTheDeploymentsRule)
{
    // A plain-http deployment on the loopback address may send a request on to another loopback
    // address or to https, never to plain http elsewhere. "/to/<n>" redirects to the n-th address
    // (with the given status), "/feed" answers. The environment's proxy is this server too, so
    // that a hop wrongly followed to another host still reaches only this machine and shows here.
    juce::StringArray targets;
    LoopbackHttpServer server (
        [&targets] (const juce::String& head, juce::StreamingSocket& client)
        {
            // A proxied request names its whole address and is answered like "/feed".
            const auto path =
                head.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
            if (path.startsWith ("/to/"))
            {
                const auto index = path.substring (4).getIntValue();
                const auto status = index == 5 ? "303 See Other" : "302 Found";
                LoopbackHttpServer::send (
                    client, "HTTP/1.1 " + juce::String (status) + "\r\nLocation: " + targets[index] +
                                "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
                return;
            }
            LoopbackHttpServer::sendBody (client, "text/plain", "feed", 4);
        });
    const auto port = juce::String (juce::URL (server.baseURL()).getPort());
    targets = { "/feed",
                "http://127.1:" + port + "/feed",
                "http://remote.example/feed",
                "http://192.0.2.1:" + port + "/feed",
                server.baseURL() + "to/0",
                "/feed",
                "/to/6",
                "//127.1:" + port + "/feed" };
    const auto proxy = server.baseURL().dropLastCharacters (1);
    TestSupport::ScopedEnv http ("http_proxy", proxy);
    TestSupport::ScopedEnv all ("ALL_PROXY", proxy);
    TestSupport::ScopedEnv none ("no_proxy", "");

    const struct
    {
        const char* name;
        const char* method;
        int to;
        bool followed;
        const char* lastRequest;
    } cases[] = {
        { "a relative address", "GET", 0, true, "GET /feed HTTP/1.1" },
        { "a short loopback form, which is not one", "GET", 1, false, "GET /to/1 HTTP/1.1" },
        { "plain http to a name", "GET", 2, false, "GET /to/2 HTTP/1.1" },
        { "plain http to another address", "GET", 3, false, "GET /to/3 HTTP/1.1" },
        { "two loopback hops", "GET", 4, true, "GET /feed HTTP/1.1" },
        { "a POST seen elsewhere", "POST", 5, true, "GET /feed HTTP/1.1" },
        { "more hops than allowed", "GET", 6, false, "GET /to/6 HTTP/1.1" },
        { "the short form without a scheme", "GET", 7, false, "GET /to/7 HTTP/1.1" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = server.requestLines().size();
        HttpSession::Request request;
        request.method = c.method;
        request.url = server.baseURL() + "to/" + juce::String (c.to);
        request.body = "form";
        request.maxRedirects = 3;
        request.timeoutMs = 10000;
        const auto response = HttpSession::perform (request);

        EXPECT_EQ (response.failure, c.followed ? HttpSession::Failure::none : HttpSession::Failure::other);
        EXPECT_EQ (response.status, c.followed ? 200 : 0);
        EXPECT_EQ (response.body, c.followed ? "feed" : "");
        const auto lines = server.requestLines();
        EXPECT_GT (lines.size(), before);
        EXPECT_EQ (lines[lines.size() - 1], c.lastRequest) << lines.joinIntoString ("\n");
    }

    // Without redirects allowed, the redirect itself is the reply.
    HttpSession::Request request;
    request.url = server.baseURL() + "to/0";
    const auto response = HttpSession::perform (request);
    EXPECT_EQ (response.status, 302);
    EXPECT_EQ (response.body, "moved");
}
