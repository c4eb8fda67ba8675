#include "HttpSession.h"

#include "LoopbackHost.h"
#include "RedirectHop.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace HttpSession
{
    namespace
    {
        void initialiseCurlOnce()
        {
            static std::once_flag once;
            std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
        }

        struct BodySink
        {
            std::string& body;
            size_t limit;
            bool tooLarge = false;
        };

        size_t appendBody (char* data, size_t size, size_t count, void* userData)
        {
            auto& sink = *static_cast<BodySink*> (userData);

            // Returning less than was offered ends the transfer with CURLE_WRITE_ERROR.
            if (size * count > sink.limit - sink.body.size())
            {
                sink.tooLarge = true;
                return 0;
            }

            sink.body.append (data, size * count);
            return size * count;
        }

        /** Keeps the Location field of the answer whose header lines arrive, as the server wrote
            it (a field given twice is kept as a line break, which no hop passes); each answer
            starts with its status line. */
        size_t noteLocation (char* data, size_t size, size_t count, void* userData)
        {
            auto& location = *static_cast<juce::String*> (userData);
            const auto line = juce::String::fromUTF8 (data, (int)(size * count)).trim();
            if (line.startsWith ("HTTP/"))
                location = {};
            else if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase ("location"))
                location = location.isEmpty() ? line.fromFirstOccurrenceOf (":", false, false).trim()
                                              : juce::String ("\n"); // twice: unusable
            return size * count;
        }

        int abortWhenThreadShouldExit (void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            return juce::Thread::currentThreadShouldExit() ? 1 : 0;
        }

        /** Names under the reserved top-level domain "invalid" never resolve anywhere, so they are
            answered here without asking a name server: nothing leaves the machine for them. */
        bool isNeverResolvingName (const juce::String& host)
        {
            const auto name = host.toLowerCase().trimCharactersAtEnd (".");
            return name == "invalid" || name.endsWith (".invalid");
        }

        /** True when some interface that could carry traffic to the host is up. */
        bool hasUsableInterface (bool hostIsLoopback)
        {
            ifaddrs* list = nullptr;

            if (getifaddrs (&list) != 0)
                return true; // cannot tell: do not claim the network is down

            bool found = false;

            for (auto* entry = list; entry != nullptr && ! found; entry = entry->ifa_next)
            {
                const auto flags = entry->ifa_flags;
                const bool loopback = (flags & IFF_LOOPBACK) != 0;

                if ((flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (hostIsLoopback || ! loopback))
                    found = true;
            }

            freeifaddrs (list);
            return found;
        }
    } // namespace

    Response perform (const Request& request)
    {
        initialiseCurlOnce();
        Response response;

        std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), &curl_easy_cleanup);

        if (curl == nullptr)
        {
            response.failure = Failure::other;
            response.errorMessage = "The request could not be created.";
            return response;
        }

        auto* handle = curl.get();
        char errorBuffer[CURL_ERROR_SIZE] = {};
        const auto url = request.url.toStdString();
        const auto method = request.method.toUpperCase().toStdString();

        curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT_MS,
                          (long)(request.stallTimeoutMs > 0 ? request.stallTimeoutMs : request.timeoutMs));

        if (request.stallTimeoutMs > 0)
        {
            // Less than one byte a second for that long counts as a stalled reply.
            curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, (long)((request.stallTimeoutMs + 999) / 1000));
        }

        // Redirects are followed below, one request per hop, each hop checked by the same rule as
        // a file transfer's: libcurl following them itself would take an http deployment's reply
        // anywhere plain http leads.
        curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt (handle, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt (handle, CURLOPT_FRESH_CONNECT, 1L);
        // The machine's own hosts are reached directly whatever proxy the environment names.
        curl_easy_setopt (handle, CURLOPT_NOPROXY, LoopbackHost::proxyExemptions());
        curl_easy_setopt (handle, CURLOPT_ERRORBUFFER, errorBuffer);
        BodySink sink{ response.body, request.maxBodyBytes };
        curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, &appendBody);
        curl_easy_setopt (handle, CURLOPT_WRITEDATA, &sink);
        juce::String location;
        curl_easy_setopt (handle, CURLOPT_HEADERFUNCTION, &noteLocation);
        curl_easy_setopt (handle, CURLOPT_HEADERDATA, &location);
        curl_easy_setopt (handle, CURLOPT_MAXFILESIZE_LARGE,
                          (curl_off_t)request.maxBodyBytes); // by its announced length
        // A request made on a juce::Thread that is asked to stop (the catalogue being deleted while
        // the hub quits) ends at once instead of holding the thread until the time-out.
        curl_easy_setopt (handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt (handle, CURLOPT_XFERINFOFUNCTION, &abortWhenThreadShouldExit);

        if (method == "POST")
        {
            curl_easy_setopt (handle, CURLOPT_POST, 1L);
            curl_easy_setopt (handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request.body.size());
            curl_easy_setopt (handle, CURLOPT_POSTFIELDS, request.body.c_str());
        }
        else if (method != "GET")
        {
            curl_easy_setopt (handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        // libcurl keeps no reply cache, so every request already reaches the server.
        curl_slist* headerList = curl_slist_append (nullptr, "Expect:");

        for (auto& key : request.headers.getAllKeys())
        {
            const auto line = (key + ": " + request.headers[key]).toStdString();
            headerList = curl_slist_append (headerList, line.c_str());
        }

        curl_easy_setopt (handle, CURLOPT_HTTPHEADER, headerList);
        std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> headers (headerList,
                                                                              &curl_slist_free_all);

        // timeoutMs bounds the whole exchange, every hop included.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + request.timeoutMs;
        auto address = url;
        auto result = CURLE_OK;
        long status = 0;

        for (int redirects = 0;; ++redirects)
        {
            const auto left = (long)(deadline - juce::Time::getMillisecondCounterHiRes());
            curl_easy_setopt (handle, CURLOPT_TIMEOUT_MS, left > 0 ? left : 1L);
            curl_easy_setopt (handle, CURLOPT_URL, address.c_str());
            // Each hop decides for itself: the machine's own hosts are never reached through a proxy.
            curl_easy_setopt (
                handle, CURLOPT_PROXY,
                LoopbackHost::isLoopbackAddress (juce::String::fromUTF8 (address.c_str())) ? "" : nullptr);
            response.body.clear();
            errorBuffer[0] = 0;

            result = curl_easy_perform (handle);
            if (result != CURLE_OK)
                break;

            curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);
            char* next = nullptr;
            const bool redirected = status == 300 || status == 301 || status == 302 || status == 303 ||
                                    status == 307 || status == 308;
            if (request.maxRedirects <= 0 || ! redirected ||
                curl_easy_getinfo (handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr)
                break; // the reply, a redirect without a Location included

            const auto from = juce::String::fromUTF8 (address.c_str());
            const auto to = juce::String::fromUTF8 (next);
            if (redirects >= request.maxRedirects || ! RedirectHop::isAcceptable (from, location, to))
            {
                response = {};
                response.failure = Failure::other;
                response.errorMessage = redirects >= request.maxRedirects
                                            ? "The reply was redirected too many times."
                                            : "The reply was redirected to an address that is not accepted.";
                return response;
            }
            address = next;

            // As browsers do: a 303, and a 301 or 302 of a POST, continue with a GET without body;
            // a 307 or 308 repeats the request as it was.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST"))
            {
                curl_easy_setopt (handle, CURLOPT_CUSTOMREQUEST, nullptr);
                curl_easy_setopt (handle, CURLOPT_HTTPGET, 1L);
            }
        }

        if (result != CURLE_OK)
        {
            long osErrno = 0;
            curl_easy_getinfo (handle, CURLINFO_OS_ERRNO, &osErrno);

            const bool connectFailed =
                result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST;
            const bool noRoute = connectFailed && (osErrno == ENETUNREACH ||
                                                   ! hasUsableInterface (LoopbackHost::isLoopbackAddress (
                                                       juce::String::fromUTF8 (address.c_str()))));

            response.failure = noRoute ? Failure::noConnection : Failure::other;
            response.timedOut = result == CURLE_OPERATION_TIMEDOUT;
            response.notConnected = connectFailed && ! noRoute;

            if (noRoute)
                response.errorMessage = "The Internet connection appears to be offline.";
            else if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
                response.errorMessage = "The reply is too large.";
            else if (errorBuffer[0] != 0)
                response.errorMessage = juce::String (errorBuffer);
            else
                response.errorMessage = curl_easy_strerror (result);

            response.body.clear();
            return response;
        }

        response.status = (int)status;
        return response;
    }

    bool isHostReachable (const juce::String& host, int port)
    {
        if (host.isEmpty())
            return false;

        if (LoopbackHost::isLoopbackHost (host))
            return true;

        if (isNeverResolvingName (host))
            return false;

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* addresses = nullptr;

        const auto service = juce::String (port).toStdString();
        const auto hostName = host.removeCharacters ("[]").toStdString();

        if (getaddrinfo (hostName.c_str(), service.c_str(), &hints, &addresses) != 0 || addresses == nullptr)
            return false;

        bool reachable = false;

        // Connecting a datagram socket only asks the routing table; no packet leaves the machine.
        for (auto* address = addresses; address != nullptr && ! reachable; address = address->ai_next)
        {
            const int fd =
                socket (address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);

            if (fd < 0)
                continue;

            reachable = connect (fd, address->ai_addr, address->ai_addrlen) == 0;
            close (fd);
        }

        freeaddrinfo (addresses);
        return reachable;
    }
} // namespace HttpSession
