// Sign-in with two real processes: the hub under the test display, the sandbox account server,
// and the sandbox's stand-in browser (sandbox/bin/xdg-open) that submits the sign-in form and
// launches a second hub with the redirect, which hands it to the running one.

#include "AccountSandbox.h"
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

using namespace ShellTestSupport;
using tesk::lumisto::authorizer::TeskIdAccessor;
using TestSupport::ScopedEnv;

namespace
{
    class SignInEndToEnd : public ::testing::Test
    {
    protected:
        TestSupport::TemporaryDir home;
        AccountSandbox sandbox;
        juce::File trace = home / "messages.txt";
        juce::File browserLog = home / "browser.txt";
        juce::File tokenFile = home / "config/TESK/Lumisto/settings.xml";
        juce::File hub = TestSupport::binaryDir().getChildFile ("bin/Sandolo");
        juce::ChildProcess running;
        std::unique_ptr<SandboxHome> sandboxHome;

        void SetUp() override
        {
            ASSERT_TRUE (hub.existsAsFile());
            ASSERT_TRUE (sandbox.baseURL.isNotEmpty());

            sandboxHome = std::make_unique<SandboxHome> (
                home.get(), sandbox.baseURL,
                std::vector<SandboxHome::Variable>{ { "SANDOLO_TRACE_MESSAGES", trace.getFullPathName() } });
        }

        void TearDown() override { running.kill(); }

        /** Starts the hub, waits for its first refresh to end (not signed in) and clicks
            "Login at TESK ID". The first refresh asks the stand-in receipt tool about every
            product, which takes a while on a busy machine. */
        void startHubAndClickLogin()
        {
            ASSERT_TRUE (running.start (juce::StringArray (hub.getFullPathName()), 0));
            ASSERT_TRUE (
                pumpUntil ([&] { return trace.loadFileAsString().contains ("databaseupdate"); }, slowWorkMs));

            const auto window =
                findWindowOf ("SANDOLO_TRACE_MESSAGES=" + trace.getFullPathName(), "^TESK Sandolo ");
            ASSERT_TRUE (window.isNotEmpty());
            // The login button is shown by the handler of the traced "databaseupdate", which the
            // hub has run before it takes the click.
            ASSERT_TRUE (clickUntil (
                window, "^TESK Sandolo ", 200, 386,
                [&] { return juce::StringArray::fromLines (trace.loadFileAsString()).contains ("login"); }));
            ASSERT_TRUE (pumpUntil ([&] { return browserLog.loadFileAsString().contains ("handing over"); },
                                    slowWorkMs))
                << browserLog.loadFileAsString() << trace.loadFileAsString();
        }
    };
} // namespace

SANDOLO_DISPLAY_TEST_F (SignInEndToEnd, BrowserRedirectSignsTheRunningHubIn)
{
    startHubAndClickLogin();
    ASSERT_TRUE (pumpUntil ([&] { return tokenFile.existsAsFile(); }, slowWorkMs))
        << browserLog.loadFileAsString() << trace.loadFileAsString();

    // The stored session is the demo account's and the server accepts it.
    ScopedEnv config ("XDG_CONFIG_HOME", (home / "config").getFullPathName());
    TeskIdAccessor restored;
    const auto profile = juce::JSON::parse (juce::String (restored.receiveUserInfo (false)));
    EXPECT_EQ (profile["email"].toString(), AccountSandbox::demoEmail);

    EXPECT_TRUE (running.isRunning());
}

SANDOLO_DISPLAY_TEST_F (SignInEndToEnd, RedirectWithAnotherStateSignsNothingIn)
{
    ScopedEnv forge ("SANDOLO_BROWSER_FORGE_STATE", "1");
    startHubAndClickLogin();

    // The redirect reaches the hub, which drops its code and tells the user to sign in again.
    ASSERT_TRUE (pumpUntil (
        [&] { return juce::StringArray::fromLines (trace.loadFileAsString()).contains ("signinrestarted"); },
        slowWorkMs))
        << trace.loadFileAsString();
    EXPECT_FALSE (trace.loadFileAsString().contains ("accessgranting"));
    pump (2000);

    EXPECT_FALSE (tokenFile.exists());
    EXPECT_FALSE (sandbox.requestLines().contains ("POST /oauth/token"));
    EXPECT_TRUE (running.isRunning());
}
