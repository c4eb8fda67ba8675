/*
 * Tests TeskIdAccessor's account traffic against AccountSandbox, a local service whose
 * script(path, behaviours) sets the next replies for a path and whose requests() records what
 * arrived. The tests cover the sign-in page with its per-attempt state and S256 challenge, and the
 * code exchange with the token file it writes. They also cover profile and product requests with
 * their headers, renewal after a 401, and the error code that refused, malformed, cut-off, late or
 * unroutable replies leave in getLastError. Tests outside the fixture point XDG_CONFIG_HOME at a
 * fresh temporary folder before creating an accessor.
 */
#include "AccountSandbox.h"
#include "LoopbackHttpServer.h"
#include "SignedInAccountTest.h"
#include "TeskIdTokenStore.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tesk::lumisto::authorizer;
using TestSupport::ScopedEnv;
using TestSupport::TemporaryDir;

namespace
{
    // Compared character for character with getLastError().message after a request made with no
    // tokens.
    const char* const notSignedIn = "There is no info to access your account. Please login first.";

    // Gives the tests below the sandbox and accessor of SignedInAccountTest, whose tokens these
    // tests expect to be valid and already saved.
    class AccountRequests : public SignedInAccountTest
    {
    };

    // Parses reply text into a juce::var. Text that is not JSON gives a void var, whose lookups
    // then give empty strings.
    juce::var json (const std::string& text)
    {
        return juce::JSON::parse (juce::String (text));
    }

    /** Scripted replies the hub must refuse before parsing: one that would overflow the JSON
        reader's stack, and one larger than any reply is let to be. */
    juce::String deeplyNestedBody()
    {
        // The script is JSON whose body value is itself a string of JSON, hence the doubled
        // escaping. The hub receives an access_token followed by 300000 unclosed brackets.
        return "{\"body\": \"{\\\"access_token\\\": " + juce::String::repeatedString ("[", 300000) + "\"}";
    }

    juce::String oversizedBody()
    {
        // 9 × 1024 × 1024 = 9437184 x characters inside a fullname, in an otherwise valid token
        // reply, so only its size can get it refused.
        return "{\"body\": \"{\\\"access_token\\\": \\\"abc\\\", \\\"fullname\\\": \\\"" +
               juce::String::repeatedString ("x", 9 * 1024 * 1024) + "\\\"}\"}";
    }
} // namespace

TEST (AccountSignIn, SignInPageCarriesTheRedirectUnencodedWithStateAndChallenge)
{
    TemporaryDir home;
    ScopedEnv config ("XDG_CONFIG_HOME", home.get().getFullPathName());
    AccountSandbox sandbox;
    TeskIdAccessor accessor;

    const juce::String url (accessor.getAuthEndpointURL());
    const auto prefix = sandbox.baseURL + "oauth/authorize?client_id=" + sandbox.settings.clientId +
                        "&scope=profile&redirect_uri=qmhub://oauth2&response_type=code&state=";
    EXPECT_TRUE (url.startsWith (prefix)) << url;
    EXPECT_TRUE (url.endsWith ("&code_challenge_method=S256")) << url;

    const juce::URL parsed (url);
    // If state were absent, indexOf would give -1, StringArray's operator[] would give an empty
    // string, and the size check would fail.
    const auto state =
        parsed.getParameterValues()[parsed.getParameterNames().indexOf ("state")].toStdString();
    // At least 16 characters, and only the exact string is accepted: one more character, or
    // nothing at all, is refused.
    EXPECT_GE (state.size(), 16u);
    EXPECT_TRUE (accessor.acceptsRedirectState (state));
    EXPECT_FALSE (accessor.acceptsRedirectState (state + "x"));
    EXPECT_FALSE (accessor.acceptsRedirectState (""));

    // Each sign-in attempt has its own state.
    accessor.getAuthEndpointURL();
    // Asking for the page again replaced the first attempt's state, so a redirect from the earlier
    // page is no longer accepted.
    EXPECT_FALSE (accessor.acceptsRedirectState (state));
}

TEST (AccountSignIn, CodeExchangeStoresTokensAndProvesTheVerifier)
{
    TemporaryDir home;
    ScopedEnv config ("XDG_CONFIG_HOME", home.get().getFullPathName());
    AccountSandbox sandbox;
    TeskIdAccessor accessor;

    // signIn goes through the sandbox's page and exchanges the code, so the last recorded request
    // is the token exchange.
    ASSERT_TRUE (sandbox.signIn (accessor));
    EXPECT_FALSE (accessor.getAccessToken().empty());
    EXPECT_FALSE (accessor.getRefreshToken().empty());

    const auto tokenRequest = sandbox.requests().getLast();
    EXPECT_EQ (tokenRequest["path"].toString(), "/oauth/token");
    EXPECT_EQ (tokenRequest["headers"]["Content-Type"].toString(), "application/x-www-form-urlencoded");
    const auto body = tokenRequest["body"].toString();
    // A form body holding the client id and secret from the sandbox's settings and the encoded
    // redirect, followed by the code and a code_verifier.
    EXPECT_TRUE (body.startsWith ("grant_type=authorization_code&client_id=" + sandbox.settings.clientId +
                                  "&client_secret=" + sandbox.settings.clientSecret +
                                  "&redirect_uri=qmhub%3A%2F%2Foauth2&code="))
        << body;
    EXPECT_TRUE (body.contains ("&code_verifier=")) << body;

    // The file holds the same session for the next start.
    TeskIdAccessor restarted;
    EXPECT_EQ (restarted.getAccessToken(), accessor.getAccessToken());
    EXPECT_EQ (restarted.getRefreshToken(), accessor.getRefreshToken());

    // The attempt is used up: the same redirect cannot be replayed.
    EXPECT_FALSE (accessor.receiveAccessToken (sandbox.lastCode));
}

TEST (AccountSignIn, RedirectWithAnotherStateOrCodeSignsNothingIn)
{
    TemporaryDir home;
    ScopedEnv config ("XDG_CONFIG_HOME", home.get().getFullPathName());
    AccountSandbox sandbox;
    TeskIdAccessor accessor;

    // A code obtained through some other sign-in page (another program's attempt).
    TeskIdAccessor other;
    // browserSignIn plays the browser for other's page and returns the redirect carrying other's
    // state and code.
    const juce::URL foreignRedirect (sandbox.browserSignIn (other.getAuthEndpointURL()));
    const auto names = foreignRedirect.getParameterNames();
    const auto values = foreignRedirect.getParameterValues();

    // accessor's own attempt has a state of its own, so the state from other's redirect does not
    // match it.
    accessor.getAuthEndpointURL();
    EXPECT_FALSE (accessor.acceptsRedirectState (values[names.indexOf ("state")].toStdString()));

    // Even handed over regardless, the code is refused: it is bound to the other verifier.
    EXPECT_FALSE (accessor.receiveAccessToken (values[names.indexOf ("code")].toStdString()));
    // After the refused exchange nothing is held in memory and no token file is written.
    EXPECT_TRUE (accessor.getAccessToken().empty());
    EXPECT_FALSE (TeskIdAccessor::tokenFile().exists());
}

TEST_F (AccountRequests, TokenReplyWithoutRefreshTokenStillSignsIn)
{
    sandbox.script ("/oauth/token", R"([{"body": "{\"access_token\": \"abc123\"}"}])");
    // receiveAccessToken needs a sign-in attempt under way; the CodeExchange test shows a used-up
    // attempt is refused. So the page URL is asked for first.
    accessor.getAuthEndpointURL();
    EXPECT_TRUE (accessor.receiveAccessToken ("c0de"));
    EXPECT_EQ (accessor.getAccessToken(), "abc123");
    // A reply without refresh_token leaves the refresh token empty instead of failing the sign-in.
    EXPECT_EQ (accessor.getRefreshToken(), "");
}

TEST_F (AccountRequests, RefusedOrUnusableTokenReplyLeavesTokensUnchanged)
{
    const auto access = accessor.getAccessToken();
    const auto refresh = accessor.getRefreshToken();

    // The replies are an error status, a body that is not JSON, JSON without access_token, a
    // closed connection, and the two bodies refused before parsing.
    for (auto& behaviour : juce::StringArray{ R"({"status": 400})", R"({"body": "<html>not json</html>"})",
                                              R"({"body": "{\"token_type\": \"Bearer\"}"})",
                                              R"({"close": true})", deeplyNestedBody(), oversizedBody() })
    {
        sandbox.script ("/oauth/token", "[" + behaviour + "]");
        // Each round opens a fresh attempt, so each refusal comes from the reply and not from a
        // used-up attempt.
        accessor.getAuthEndpointURL();
        EXPECT_FALSE (accessor.receiveAccessToken ("c0de")) << behaviour;
        // The fixture's tokens survive every failed exchange.
        EXPECT_EQ (accessor.getAccessToken(), access) << behaviour;
        EXPECT_EQ (accessor.getRefreshToken(), refresh) << behaviour;
    }
}

TEST_F (AccountRequests, ProfileAndProductsWithTheRightHeaders)
{
    const auto profile = json (accessor.receiveUserInfo (true));
    EXPECT_EQ (profile["email"].toString(), AccountSandbox::demoEmail);
    EXPECT_EQ (accessor.getLastError().code, errorNone);

    const auto products = json (accessor.receiveProductInfo (true));
    ASSERT_TRUE (products.isArray());
    EXPECT_EQ (products[0]["product_identifier"].toString(), "qm.bundle.starter");

    const auto requests = sandbox.requests();
    // Exactly two requests arrive: neither call made a renewal or a repeat.
    ASSERT_EQ (requests.size(), 2);
    EXPECT_EQ (requests[0]["method"].toString() + " " + requests[0]["path"].toString(), "GET /api/user");
    EXPECT_EQ (requests[1]["path"].toString(), "/api/me/products");

    // Both requests carry the bearer token and the same Accept and Content-Type headers, the
    // profile's GET included.
    for (auto& request : requests)
    {
        EXPECT_EQ (request["headers"]["Authorization"].toString(),
                   "Bearer " + juce::String (accessor.getAccessToken()));
        EXPECT_EQ (request["headers"]["Accept"].toString(), "application/json");
        EXPECT_EQ (request["headers"]["Content-Type"].toString(), "application/x-www-form-urlencoded");
    }
}

TEST_F (AccountRequests, SignOutRemovesNoFileThroughALinkedSettingsFolder)
{
    // The settings folder is a link to another folder that holds a file of the token file's name.
    const auto folder = TeskIdAccessor::tokenFile().getParentDirectory();
    const auto elsewhere = folder.getSiblingFile ("elsewhere");
    const auto theirs = elsewhere.getChildFile (TeskIdAccessor::tokenFile().getFileName());
    ASSERT_TRUE (elsewhere.createDirectory() && theirs.replaceWithText ("kept"));
    // The settings folder is deleted and recreated as a symbolic link to elsewhere; && stops at
    // the first step that fails.
    ASSERT_TRUE (folder.deleteRecursively() && elsewhere.createSymbolicLink (folder, true));

    accessor.revokeSession();
    // revokeSession must leave the file behind the link as it was.
    EXPECT_EQ (theirs.loadFileAsString(), "kept");
}

TEST_F (AccountRequests, WithoutAccessTokenNothingIsSentAndCode2)
{
    // Signs out first, so the accessor holds no tokens and the token file is gone.
    accessor.revokeSession();
    EXPECT_FALSE (TeskIdAccessor::tokenFile().exists());

    // Each call returns at once with an empty reply and errorNotSignedIn; refreshAccessToken fails
    // the same way.
    EXPECT_EQ (accessor.receiveUserInfo (true), "");
    EXPECT_EQ (accessor.getLastError().code, errorNotSignedIn);
    EXPECT_EQ (accessor.getLastError().message, notSignedIn);

    EXPECT_EQ (accessor.receiveProductInfo (true), "");
    EXPECT_FALSE (accessor.refreshAccessToken());
    EXPECT_EQ (accessor.getLastError().code, errorNotSignedIn);

    // No request reached the sandbox at all.
    EXPECT_TRUE (sandbox.requestLines().isEmpty());
}

TEST_F (AccountRequests, Refused401IsRenewedAndRepeated)
{
    const auto oldAccess = accessor.getAccessToken();
    // Only the first profile request is scripted; the renewal and the repeat are answered by the
    // sandbox itself.
    sandbox.script ("/api/user", R"([{"status": 401}])");

    const auto profile = json (accessor.receiveUserInfo (true));
    EXPECT_EQ (profile["fullname"].toString(), "Dana Demo");
    EXPECT_EQ (accessor.getLastError().code, errorNone);
    EXPECT_EQ (sandbox.requestLines(),
               juce::StringArray ({ "GET /api/user", "POST /oauth/token", "GET /api/user" }));

    // The renewal is the second request. It carries the old access token as bearer and asks for a
    // refresh_token grant.
    const auto renewal = sandbox.requests()[1];
    EXPECT_EQ (renewal["headers"]["Authorization"].toString(), "Bearer " + juce::String (oldAccess));
    EXPECT_TRUE (renewal["body"].toString().startsWith ("grant_type=refresh_token&client_id="))
        << renewal["body"].toString();

    EXPECT_NE (accessor.getAccessToken(), oldAccess);
    // A fresh accessor reads the token file, so matching tokens show the renewed ones were saved.
    EXPECT_EQ (TeskIdAccessor().getAccessToken(), accessor.getAccessToken()) << "renewed tokens are saved";
}

TEST_F (AccountRequests, FailedRenewal)
{
    const auto savedAccess = accessor.getAccessToken();

    // Profile: code 3 and the token is gone from memory, but not from the file.
    sandbox.script ("/api/user", R"([{"status": 401}])");
    // The 401 on the profile starts a renewal, which the scripted 400 refuses.
    sandbox.script ("/oauth/token", R"([{"status": 400}])");
    EXPECT_EQ (accessor.receiveUserInfo (true), "");
    EXPECT_EQ (accessor.getLastError().code, errorTokenInvalid);
    EXPECT_EQ (accessor.getLastError().message, "The access token is invalid.");
    EXPECT_TRUE (accessor.getAccessToken().empty());
    EXPECT_TRUE (accessor.getRefreshToken().empty());
    // A new accessor still loads savedAccess from the file.
    EXPECT_EQ (TeskIdAccessor().getAccessToken(), savedAccess);

    // Products: the same, never an empty reply that would read as an account owning nothing.
    TeskIdAccessor again;
    sandbox.script ("/api/me/products", R"([{"status": 401}])");
    // again loaded savedAccess from the file; here a 401 on the renewal gives the same result as
    // the 400 above.
    sandbox.script ("/oauth/token", R"([{"status": 401}])");
    EXPECT_EQ (again.receiveProductInfo (true), "");
    EXPECT_EQ (again.getLastError().code, errorTokenInvalid);
    EXPECT_TRUE (again.getAccessToken().empty());

    // A renewal that fails for the service's fault refuses nothing: the tokens stay, and the
    // request fails as the renewal did, never with an empty reply.
    TeskIdAccessor third;
    sandbox.script ("/api/me/products", R"([{"status": 401}])");
    // third also starts from savedAccess. A 500 on the renewal gives errorOther and leaves its
    // tokens as they were.
    sandbox.script ("/oauth/token", R"([{"status": 500}])");
    EXPECT_EQ (third.receiveProductInfo (true), "");
    EXPECT_EQ (third.getLastError().code, errorOther);
    EXPECT_EQ (third.getAccessToken(), savedAccess);
}

TEST_F (AccountRequests, ErrorStatusesAndARefusedRepeatAreFailedRequestsWhateverTheirBody)
{
    struct Case
    {
        const char* path;
        const char* behaviours;
        int code;
    };
    // In the first two cases, the first 401 starts a renewal the sandbox grants, and the repeat's
    // 401 gives errorTokenInvalid. The other cases fail with errorOther whatever body came with
    // the status, so "[]" is never read as an empty product list.
    const Case cases[] = {
        { "/api/user", R"([{"status": 401}, {"status": 401}])", errorTokenInvalid },
        { "/api/me/products", R"([{"status": 401}, {"status": 401, "body": "[]"}])", errorTokenInvalid },
        { "/api/user", R"([{"status": 500, "body": "{\"fullname\": \"x\"}"}])", errorOther },
        { "/api/me/products", R"([{"status": 503, "body": "[]"}])", errorOther },
        { "/api/me/products", R"([{"status": 404, "body": "[]"}])", errorOther },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + " " + c.behaviours);
        sandbox.script (c.path, c.behaviours);
        const auto text = juce::String (c.path) == "/api/user" ? accessor.receiveUserInfo (true)
                                                               : accessor.receiveProductInfo (true);
        EXPECT_EQ (text, "");
        EXPECT_EQ (accessor.getLastError().code, c.code);
    }
    // A refused repeat after a granted renewal keeps the renewed tokens.
    EXPECT_FALSE (accessor.getAccessToken().empty()) << "the renewals themselves worked";
}

TEST_F (AccountRequests, RepliesNotWholeOrNotOfTheirShapeAreFailedRequests)
{
    struct Case
    {
        const char* path;
        const char* body;
    };
    // Bodies sent as successful replies: text, empty, cut-off JSON, and JSON of the wrong shape,
    // meaning an array or null for the profile and an object for products.
    const Case cases[] = {
        { "/api/user", "server trouble" },
        { "/api/user", "" },
        { "/api/user", "{\"fullname\": \"Dana Demo\", \"email\"" },
        { "/api/user", "[{\"fullname\": \"Dana Demo\"}]" },
        { "/api/user", "null" },
        { "/api/me/products", "missing" },
        { "/api/me/products", "[{\"id\": 1001, \"product_identifier\": \"qm.bundle.starter\"}, {\"id\"" },
        { "/api/me/products", "{\"products\": []}" },
        { "/api/me/products", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + " " + c.body);
        sandbox.scriptBodies (c.path, { c.body });

        const auto text = juce::String (c.path) == "/api/user" ? accessor.receiveUserInfo (true)
                                                               : accessor.receiveProductInfo (true);
        EXPECT_EQ (text, "");
        EXPECT_EQ (accessor.getLastError().code, errorOther);
        EXPECT_EQ (accessor.getLastError().message, "The server's reply could not be read.");
    }
}

TEST_F (AccountRequests, RepliesCutOffMidBodyAreFailedRequests)
{
    // Each reply is written, then the connection closes.
    juce::String head;
    juce::String body;
    // Every request is answered with head + body captured by reference, so setting them in the
    // loop changes the next reply.
    LoopbackHttpServer server ([&] (const juce::String&, juce::StreamingSocket& client)
                               { LoopbackHttpServer::send (client, head + body); });
    auto settings = sandbox.settings;
    // The accessor talks to this server for the test; the sandbox's settings are put back at its
    // end.
    settings.accountBaseURL = server.baseURL();
    DeploymentSettings::set (settings);

    // Three ways an HTTP/1.1 reply marks its end: closing the connection, a zero-length chunk, or
    // Content-Length. The server closes after sending in every case.
    const juce::String closeDelimited =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    const juce::String chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const juce::String announced =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n";
    const juce::String profile = "{\"fullname\": \"Dana Demo\", \"email\": \"dana@tesk.example\"}";
    const juce::String products = "[{\"id\": 1001, \"product_identifier\": \"qm.bundle.starter\"}]";

    struct Case
    {
        const char* what;
        juce::String head, body;
        bool profileRequest;
        bool whole;
    };
    // The chunked profile case declares 0x1e, that is 30 bytes, and sends them, but never sends
    // the closing zero-length chunk. The products case announces 0x80 bytes and sends fewer, and
    // the announced case claims 400 bytes for a far shorter profile. The two whole cases end by
    // closing after the full body, and with the final zero chunk.
    const Case cases[] = {
        { "profile, no length, cut off", closeDelimited, profile.substring (0, 30), true, false },
        { "products, no length, cut off", closeDelimited, products.substring (0, 40), false, false },
        { "profile, chunks never ended", chunked,
          juce::String::toHexString (30) + "\r\n" + profile.substring (0, 30) + "\r\n", true, false },
        { "products, cut inside a chunk", chunked, "80\r\n" + products, false, false },
        { "profile, shorter than announced", announced, profile, true, false },
        { "profile, no length, whole", closeDelimited, profile, true, true },
        { "products, chunked, whole", chunked,
          juce::String::toHexString (products.length()) + "\r\n" + products + "\r\n0\r\n\r\n", false, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        head = c.head;
        body = c.body;
        const auto text =
            c.profileRequest ? accessor.receiveUserInfo (true) : accessor.receiveProductInfo (true);
        // Cut-off replies give errorOther and an empty reply; whole ones come back exactly as
        // sent.
        EXPECT_EQ (accessor.getLastError().code, c.whole ? errorNone : errorOther);
        EXPECT_EQ (juce::String (text), c.whole ? (c.profileRequest ? profile : products) : juce::String());
    }

    DeploymentSettings::set (sandbox.settings);
}

TEST_F (AccountRequests, RefusedRepliesAreFailedRequests)
{
    for (auto* path : { "/api/user", "/api/me/products" })
    {
        // Both bodies are refused, for the profile and for products alike, with a non-empty
        // message.
        for (auto& behaviour : { deeplyNestedBody(), oversizedBody() })
        {
            // Only the first 40 characters go into the trace, since the bodies reach 9 MiB.
            SCOPED_TRACE (juce::String (path) + " " + behaviour.substring (0, 40));
            sandbox.script (path, "[" + behaviour + "]");
            const auto reply = juce::String (path) == "/api/user" ? accessor.receiveUserInfo (true)
                                                                  : accessor.receiveProductInfo (true);
            EXPECT_EQ (reply, "");
            EXPECT_EQ (accessor.getLastError().code, errorOther);
            EXPECT_FALSE (accessor.getLastError().message.empty());
        }
    }
}

TEST_F (AccountRequests, SessionWithoutRefreshTokenIsStillRenewedAfterA401)
{
    // Signs in with a token reply that has no refresh_token, so the session's refresh token is
    // empty.
    sandbox.script ("/oauth/token", R"([{"body": "{\"access_token\": \"abc123\"}"}])");
    accessor.getAuthEndpointURL();
    ASSERT_TRUE (accessor.receiveAccessToken ("c0de"));
    ASSERT_EQ (accessor.getRefreshToken(), "");
    // reset clears what was recorded, so requestLines below shows only this round.
    sandbox.reset();

    // The scripted tokens are unknown to the sandbox: the repeated request is answered by script.
    sandbox.script ("/api/user", R"([{"status": 401}, {"body": "{\"fullname\": \"Dana Demo\"}"}])");
    // The renewal's reply carries both tokens, unlike the sign-in reply.
    sandbox.script ("/oauth/token",
                    R"([{"body": "{\"access_token\": \"def456\", \"refresh_token\": \"789\"}"}])");
    const auto reply = accessor.receiveUserInfo (true);
    EXPECT_EQ (accessor.getLastError().code, errorNone);
    EXPECT_EQ (sandbox.requestLines(),
               juce::StringArray ({ "GET /api/user", "POST /oauth/token", "GET /api/user" }));

    // The renewal is made with the empty refresh token the server gave, and its tokens are kept.
    EXPECT_TRUE (sandbox.requests()[1]["body"].toString().endsWith ("&refresh_token=")) << reply;
    // The renewal's tokens replace the session, including a refresh token where there was none.
    EXPECT_EQ (accessor.getAccessToken(), "def456");
    EXPECT_EQ (accessor.getRefreshToken(), "789");
}

TEST_F (AccountRequests, ClosedConnectionIsCode9999)
{
    // The scripted reply is a closed connection without any response.
    sandbox.script ("/api/user", R"([{"close": true}])");
    EXPECT_EQ (accessor.receiveUserInfo (true), "");
    EXPECT_EQ (accessor.getLastError().code, errorOther);
    EXPECT_FALSE (accessor.getLastError().message.empty());
}

TEST_F (AccountRequests, ReplyLaterThanTheTimeOutIsCode9999WithinTheTimeOut)
{
    // The reply is scripted to come 26 s later, after the accessor's time-out.
    sandbox.script ("/api/me/products", R"([{"delay_ms": 26000}])");
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (accessor.receiveProductInfo (true), "");
    // An unsigned difference of the millisecond counter, so the result stays right across a
    // counter wrap.
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_EQ (accessor.getLastError().code, errorOther);
    EXPECT_FALSE (accessor.getLastError().message.empty());
    // Well short of the reply at 26 s, with room for a loaded machine.
    EXPECT_GE (elapsed, 19000u);
    EXPECT_LT (elapsed, 25500u);
}

TEST_F (AccountRequests, StopRequestOfTheCallingThreadEndsAWaitingRequest)
{
    sandbox.script ("/api/user", R"([{"delay_ms": 26000}])");

    // reply and elapsed are declared before caller, so they outlive the thread that writes them.
    // "unset" shows whether the call returned at all.
    std::string reply = "unset";
    juce::uint32 elapsed = 0;
    struct Caller : juce::Thread
    {
        std::function<void()> body;
        Caller()
            : juce::Thread ("account caller")
        {
        }
        void run() override { body(); }
    } caller;
    // body is set before startThread; run only calls it.
    caller.body = [&]
    {
        const auto start = juce::Time::getMillisecondCounter();
        reply = accessor.receiveUserInfo (true);
        elapsed = juce::Time::getMillisecondCounter() - start;
    };

    caller.startThread();
    // Half a second gives the request time to reach its wait before the stop arrives.
    juce::Thread::sleep (500);
    // The reply would come at 26 s, so only this stop request can end the wait this early.
    caller.signalThreadShouldExit();
    // Well short of the 20 s time-out, with room for a loaded machine.
    ASSERT_TRUE (caller.waitForThreadToExit (15000));

    EXPECT_EQ (reply, "");
    EXPECT_EQ (accessor.getLastError().code, errorOther);
    // The call returned within 15 s, with an empty reply and errorOther.
    EXPECT_LT (elapsed, 15000u);
}

// Without any network interface up (a private network namespace), a request fails with code 1
// and reachability is false. The test runs itself again inside such a namespace.
TEST (AccountNoRoute, RequestsReportNoConnection)
{
    // The parent run starts this executable again under unshare -rn with the marker set, running
    // only this test, and judges the child's output.
    if (juce::SystemStats::getEnvironmentVariable ("SANDOLO_NO_ROUTE_CHILD", {}) != "1")
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        juce::ChildProcess child;
        // The marker is set in this process before start, so the child inherits it and takes the
        // branch below.
        ScopedEnv marker ("SANDOLO_NO_ROUTE_CHILD", "1");
        // unshare -r maps the user to root in a new user namespace, which lets -n create a private
        // network namespace without privileges.
        ASSERT_TRUE (
            child.start (juce::StringArray{ "unshare", "-rn", self.getFullPathName(),
                                            "--gtest_filter=AccountNoRoute.RequestsReportNoConnection" }));
        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (30000);

        // unshare prefixes its own errors with its name. When the namespaces cannot be made, the
        // test is skipped rather than failed.
        if (output.contains ("unshare:"))
            GTEST_SKIP() << "no private network namespace here: " << output;

        EXPECT_EQ (child.getExitCode(), 0u) << output;
        // A filter matching no test would also exit with 0, so the passed line is checked as well.
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        return;
    }

    TemporaryDir home;
    ScopedEnv config ("XDG_CONFIG_HOME", home.get().getFullPathName());

    DeploymentSettings settings;
    juce::String error;
    // The deployment settings from the source tree supply the token key; only the base URL is
    // replaced.
    ASSERT_TRUE (DeploymentSettings::parse (
        TestSupport::sourceDir().getChildFile ("resources/bundle/deployment.xml"), settings, error));
    // A loopback port. In the new namespace no interface is up, loopback included, so the
    // connection cannot be made.
    settings.accountBaseURL = "http://127.0.0.1:18999/";
    DeploymentSettings::set (settings);
    // A saved session, so the accessor starts with tokens and really tries the request instead of
    // stopping at errorNotSignedIn.
    TeskIdTokenStore::save (TeskIdAccessor::tokenFile(), "abc", "def", settings.tokenEncipherKey);

    TeskIdAccessor accessor;
    ASSERT_EQ (accessor.getAccessToken(), "abc");
    EXPECT_EQ (accessor.receiveUserInfo (true), "");
    EXPECT_EQ (accessor.getLastError().code, errorNoConnection);
    EXPECT_FALSE (accessor.getLastError().message.empty());

    // A numeric address, so no name server is asked; nothing routes anywhere in here.
    settings.accountBaseURL = "https://192.0.2.1/";
    // isInternetAvailable reads the base URL set here, so the same accessor is asked again.
    DeploymentSettings::set (settings);
    EXPECT_FALSE (accessor.isInternetAvailable());
}

TEST (AccountReachability, ReservedInvalidNamesAreNeverReachable)
{
    // The sandbox's offline scenario points the hub at such a name.
    DeploymentSettings settings;

    // A name under the .invalid domain, and the bare name in capitals with a trailing root dot;
    // both must count as unreachable.
    for (auto* url : { "https://accounts.tesk-sandbox.invalid/", "https://INVALID./" })
    {
        settings.accountBaseURL = url;
        DeploymentSettings::set (settings);
        // The accessor is created after the settings are set, once for each URL.
        TeskIdAccessor accessor;
        EXPECT_FALSE (accessor.isInternetAvailable()) << url;
    }
}

TEST (AccountReachability, LoopbackAccountServerIsReachable)
{
    DeploymentSettings settings;
    // A loopback base URL counts as reachable; this test starts no server on that port.
    settings.accountBaseURL = "http://127.0.0.1:18080/";
    DeploymentSettings::set (settings);
    TeskIdAccessor accessor;
    EXPECT_TRUE (accessor.isInternetAvailable());
}
