#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** One HTTP request, made synchronously on the calling thread with a fresh connection each
    time: no cookie, credential, cached reply or connection carries over from one request to
    the next, and redirects are not followed unless the request asks for it.

    May be called from any thread.
*/
namespace HttpSession
{
    struct Request
    {
        juce::String method = "GET";
        juce::String url;
        juce::StringPairArray headers;
        std::string body;      ///< sent as it is (POST)
        int timeoutMs = 20000; ///< for the whole exchange

        /** When above 0: the longest wait for the connection and the longest time without a
            byte of the reply; timeoutMs then bounds the whole exchange. */
        int stallTimeoutMs = 0;

        /** A reply body longer than this fails (Failure::other): a reply is kept in memory. */
        size_t maxBodyBytes = 8 * 1024 * 1024;

        /** Redirects followed before the reply counts. Each hop must pass
            DeploymentSettings::isAcceptableRedirect (https anywhere, plain http only to a
            loopback address and never after https); one that does not, or one hop too many,
            fails the request (Failure::other). With 0, a redirect is itself the reply. */
        int maxRedirects = 0;
    };

    enum class Failure
    {
        none,         ///< a reply arrived (any status)
        noConnection, ///< the machine has no route to the host
        other         ///< time-out, refused connection, name resolution, broken reply, ...
    };

    struct Response
    {
        Failure failure = Failure::none;
        juce::String errorMessage; ///< readable reason when failure != none
        bool timedOut = false;     ///< failure other: the time-out (or the stall limit) ran out
        bool notConnected = false; ///< failure other: no connection to the host was made (refused,
                                   ///< a name that does not resolve); else it broke on the way
        int status = 0;
        std::string body;
    };

    Response perform (const Request& request);

    /** True when the host resolves and the routing table has a way to it; nothing is sent.
        Loopback hosts always count as reachable; names under ".invalid" never do, and no name
        server is asked about them. */
    bool isHostReachable (const juce::String& host, int port);
} // namespace HttpSession
