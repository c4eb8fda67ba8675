// What the user is told when an account request fails: each way a request can fail against a
// loopback server, and the text shown for it, in English and in Japanese.

#include "AccountFailureText.h"
#include "AccountSandbox.h"
#include "JapaneseTestSupport.h"
#include "SignedInAccountTest.h"

#include <gtest/gtest.h>

using namespace tesk::lumisto::authorizer;
using TestSupport::ScopedEnv;
using TestSupport::TemporaryDir;

namespace
{
    // Checks the user-facing failure texts: a signed-in accessor sends one request to a loopback
    // sandbox scripted to fail in a given way. The accessor's last error is then passed to
    // AccountFailureText::describe, once in English and once under a Japanese interface. The
    // fixture restores the sandbox's deployment settings after each test. Within a case the order
    // is fixed: sign in, reset the sandbox, script or redirect, perform the request, read the
    // error, restore the settings, then describe.
    const char* const noConnection = "No internet connection available";
    const char* const tokenInvalid = "No valid token found. Please try login again.";
    const char* const unknownError = "Unknown Error";
    const char* const notReached =
        "TESK ID cannot be reached. Please check your Internet connection and try again.";
    const char* const interrupted = "The connection to TESK ID was interrupted. Please try again.";
    const char* const tooLong = "TESK ID took too long to answer. Please try again later.";
    const char* const unavailable = "TESK ID is not available at the moment. Please try again later.";
    const char* const unreadable = "The reply of TESK ID could not be read. Please try again later.";

    // Chooses which accessor call perform makes, so each case can name a request.
    enum class Request
    {
        profile,
        products,
        signIn
    };

    class RequestFailureMessages : public SignedInAccountTest
    {
    protected:
        // Restores the settings even when an ASSERT ends the loop early, so a base URL redirected
        // for one case cannot leak into the next test.
        void TearDown() override { DeploymentSettings::set (sandbox.settings); }

        // Reduces each request to pass or fail: profile and products pass on a non-empty reply,
        // and sign-in passes when receiveAccessToken returns true.
        bool perform (Request request)
        {
            switch (request)
            {
                case Request::profile:
                    return ! accessor.receiveUserInfo (true).empty();
                case Request::products:
                    return ! accessor.receiveProductInfo (true).empty();
                case Request::signIn:
                    return accessor.receiveAccessToken ("c0de");
            }
            // Reached only for a value outside the enum, which counts as a failure.
            return false;
        }
    };
} // namespace

TEST_F (RequestFailureMessages, EachFailureTellsWhatHappenedInBothLanguages)
{
    struct Case
    {
        const char* what;
        Request request;
        const char* path;       // scripted path; null: the server is not there at all
        const char* behaviours; // scripted replies
        const char* message;
    };
    // Each case pairs one scripted failure with its expected English text. For example, a 6000 ms
    // delay is twice the 3000 ms time-out set below, so it must read as tooLong.
    const Case cases[] = {
        { "profile 503", Request::profile, "/api/user", R"([{"status": 503}])", unavailable },
        { "products 500 with a body", Request::products, "/api/me/products",
          R"([{"status": 500, "body": "[]"}])", unavailable },
        { "products not JSON", Request::products, "/api/me/products", R"([{"body": "not json"}])",
          unreadable },
        { "profile dropped mid-reply", Request::profile, "/api/user", R"([{"close": true}])", interrupted },
        { "products later than the time-out", Request::products, "/api/me/products",
          R"([{"delay_ms": 6000}])", tooLong },
        { "profile 404", Request::profile, "/api/user", R"([{"status": 404}])", unknownError },
        { "profile refused twice", Request::profile, "/api/user", R"([{"status": 401}, {"status": 401}])",
          tokenInvalid },
        { "renewal 503", Request::profile, "/api/user", R"([{"status": 401}])", unavailable },
        { "sign-in code refused", Request::signIn, "/oauth/token", R"([{"status": 400}])", tokenInvalid },
        { "sign-in 503", Request::signIn, "/oauth/token", R"([{"status": 503}])", unavailable },
        { "sign-in not JSON", Request::signIn, "/oauth/token", R"([{"body": "not json"}])", unreadable },
        { "sign-in dropped", Request::signIn, "/oauth/token", R"([{"close": true}])", interrupted },
        { "sign-in later than the time-out", Request::signIn, "/oauth/token", R"([{"delay_ms": 6000}])",
          tooLong },
        { "server gone", Request::profile, nullptr, nullptr, notReached },
    };

    // Short enough for the test, long enough for a loaded machine to answer the other cases.
    accessor.setRequestTimeoutMs (3000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // ASSERT, not EXPECT: if sign-in fails, every later case would be meaningless, so the
        // whole test stops.
        ASSERT_TRUE (sandbox.signIn (accessor));
        // The reset comes after signing in and before scripting, so the request meets this case's
        // replies.
        sandbox.reset();

        // Only the "server gone" case has no path. It points the accessor at a port with no
        // listener instead of scripting replies.
        if (c.path == nullptr)
        {
            auto settings = sandbox.settings;
            settings.accountBaseURL = "http://127.0.0.1:9/"; // nothing listens on the discard port
            DeploymentSettings::set (settings);
        }
        else
        {
            sandbox.script (c.path, c.behaviours);
            // The renewal of the refused token fails as the case says.
            if (juce::String (c.what).startsWith ("renewal"))
                sandbox.script ("/oauth/token", R"([{"status": 503}])");
        }

        EXPECT_FALSE (perform (c.request));
        // The error is read before the settings are put back, so it belongs to this case's
        // request.
        const auto error = accessor.getLastError();
        DeploymentSettings::set (sandbox.settings);

        EXPECT_EQ (AccountFailureText::describe (error), juce::String (c.message));

        // The Japanese interface lasts only until the end of this iteration, so the next case's
        // English check runs in English again.
        const JapaneseTestSupport::ScopedJapaneseInterface japanese;
        const auto translated = AccountFailureText::describe (error);
        // The Japanese wording is not pinned; the text only has to differ from the English and be
        // non-empty.
        EXPECT_NE (translated, juce::String (c.message)) << "no Japanese text";
        EXPECT_FALSE (translated.isEmpty());
    }
}

TEST_F (RequestFailureMessages, NoRouteAndNoSessionKeepTheirTexts)
{
    // Built by hand because a missing network route is not scripted through the sandbox.
    LastError noRoute;
    noRoute.code = errorNoConnection;
    noRoute.kind = FailureKind::noConnection;
    EXPECT_EQ (AccountFailureText::describe (noRoute), noConnection);

    // With the session revoked, the profile request fails as errorNotSignedIn, and describe must
    // give an empty text for it.
    accessor.revokeSession();
    EXPECT_FALSE (perform (Request::profile));
    EXPECT_EQ (accessor.getLastError().code, errorNotSignedIn);
    EXPECT_EQ (AccountFailureText::describe (accessor.getLastError()), "")
        << "a start signed out is no failure";
}

TEST_F (RequestFailureMessages, AFailedRenewalForTheServicesFaultKeepsTheSession)
{
    // Kept so the test can show that a failed renewal leaves the token unchanged.
    const auto access = accessor.getAccessToken();
    sandbox.script ("/api/user", R"([{"status": 401}])");
    sandbox.script ("/oauth/token", R"([{"status": 503}])");
    EXPECT_FALSE (perform (Request::profile));
    EXPECT_EQ (accessor.getLastError().code, errorOther);
    EXPECT_EQ (accessor.getAccessToken(), access);

    // It is tried again at the next request.
    sandbox.script ("/api/user", R"([{"status": 401}])");
    // Only the profile path is scripted again; this time the renewal is expected to succeed and
    // replace the token.
    EXPECT_TRUE (perform (Request::profile));
    EXPECT_NE (accessor.getAccessToken(), access);
}
