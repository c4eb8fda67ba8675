#include <gtest/gtest.h>

#include "JapaneseTestSupport.h"
#include "Main.h"
#include "MainLayoutComponent.h"
#include "ShellTestSupport.h"
#include "SingleInstance.h"
#include "TeskIdAccessor.h"
#include "TestSupport.h"
#include "ToolRunner.h"
#include "UiFonts.h"
#include "UserLanguage.h"
#include "WelcomeComponent.h"
#include "WindowManagerStandIn.h"
#include "ZylHubDatabase.h"
#include "ZylHubLookAndFeel.h"
#include "ZylHubPageNames.h"

#include <algorithm>

using namespace ShellTestSupport;

namespace
{
    TEST (Redirect, CommandLinesAreReadAsSignInRedirects)
    {
        struct Case
        {
            const char* commandLine;
            bool isSignIn;
            const char* code;
            const char* state;
        };
        const Case cases[] = {
            { "\"qmhub://oauth2?code=abc\"", true, "abc", "" },
            { "qmhub://oauth2?state=x&code=abc&code=def", true, "abc", "x" },
            { "qmhub://oauth2?state=x", true, "", "x" },
            { "qmhub://oauth2?code=a%2Bb%20c", true, "a+b c", "" },
            { "QMHUB://oauth2?code=abc", false, "", "" },
            { "qmhub://other?code=abc", false, "", "" },
            { "--some-option", false, "", "" },
            { "", false, "", "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.commandLine);
            const auto redirect = SignInRedirect::parse (c.commandLine);
            EXPECT_EQ (redirect.isSignIn, c.isSignIn);
            EXPECT_EQ (redirect.code, juce::String (c.code));
            EXPECT_EQ (redirect.state, juce::String (c.state));
        }
    }

    TEST (Redirect, OnlyQmhubAddressesAreHandedToARunningHub)
    {
        EXPECT_TRUE (SignInRedirect::isHandedOver ("qmhub://oauth2?code=abc&state=x"));
        EXPECT_TRUE (SignInRedirect::isHandedOver ("\"qmhub://oauth2?code=a b\""));
        for (const auto* other : { "", "--help", "-h", "--version", "--help qmhub://oauth2?code=abc",
                                   "http://example.invalid/", "/home/someone/file" })
            EXPECT_FALSE (SignInRedirect::isHandedOver (other)) << other;
    }

    /** The hub binary run to its end, its standard output and error apart. */
    struct HubRun
    {
        int exitCode = -1;
        juce::String out, err;
    };

    HubRun runHub (const juce::File& folder, const juce::String& arguments, const juce::String& prefix = {})
    {
        const auto errors = folder.getChildFile ("stderr.txt");
        errors.deleteFile();
        const auto result = ToolRunner::run (
            "/bin/sh", { "-c", prefix + " \"$0\" " + arguments + " 2>\"" + errors.getFullPathName() + "\"",
                         TestSupport::binaryDir().getChildFile ("bin/Sandolo").getFullPathName() });
        return { result.exitStatus, result.lines.joinIntoString ("\n"), errors.loadFileAsString().trim() };
    }

    /** --help and --version answer without a window and without the channel to a running hub;
        without a display (and no hub open) the hub says so and ends; a running hub is handed
        sign-in redirects, and empty text for any other launch, which brings its window up. */
    TEST (App, AnswersHelpAndVersionAndSaysWhenThereIsNoDisplayAndHandsLaterLaunchesToTheRunningHub)
    {
        TestSupport::TemporaryDir home;
        TestSupport::ScopedEnv runtime ("XDG_RUNTIME_DIR", home.get().getFullPathName());
        juce::StringArray received;
        SingleInstance::Server runningHub (SingleInstance::socketPath(),
                                           [&] (const juce::String& line) { received.add (line); });
        ASSERT_TRUE (runningHub.start());

        auto run = runHub (home.get(), "--version");
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, "TESK Sandolo 1.3.7");

        for (const auto* help : { "--help", "-h", "qmhub://oauth2?code=abc --help" })
        {
            run = runHub (home.get(), help);
            EXPECT_EQ (run.exitCode, 0) << run.err;
            EXPECT_TRUE (run.out.startsWith ("Usage: sandolo")) << run.out;
            EXPECT_TRUE (run.out.contains ("--version")) << run.out;
        }

        // An unknown option: the usage on standard error and status 2, no window, nothing handed over.
        for (const auto* bogus : { "--bogus", "-x qmhub://oauth2?code=abc" })
        {
            run = runHub (home.get(), bogus);
            EXPECT_EQ (run.exitCode, 2) << bogus << " " << run.err;
            EXPECT_TRUE (run.out.isEmpty()) << run.out;
            EXPECT_TRUE (run.err.contains ("sandolo: unknown option \"")) << run.err;
            EXPECT_TRUE (run.err.contains ("Usage: sandolo")) << run.err;
        }

        // With no display named, or one that nobody serves, and no hub open: a message and a
        // failure, no crash. (No test starts an X server on :1999.)
        const auto noHub = "XDG_RUNTIME_DIR='" + (home / "no-hub").getFullPathName() + "'";
        for (const auto* prefix : { "env -u DISPLAY", "env DISPLAY=:1999" })
        {
            run = runHub (home.get(), "", prefix + (" " + noHub));
            EXPECT_EQ (run.exitCode, 1) << prefix << " " << run.err;
            EXPECT_TRUE (run.err.contains ("sandolo: cannot open the display")) << prefix << " " << run.err;
        }

        // Everything so far has ended without a word to the running hub; a redirect reaches it.
        TestSupport::dispatchPendingMessages();
        EXPECT_TRUE (received.isEmpty()) << received.joinIntoString (" | ");

        run = runHub (home.get(), "'qmhub://oauth2?code=abc&state=x'");
        EXPECT_EQ (run.exitCode, 0) << run.err;
        TestSupport::dispatchPendingMessages();
        EXPECT_EQ (received, juce::StringArray ("qmhub://oauth2?code=abc&state=x"));

        // Any other launch, display or not, hands over empty text and says that a hub is open;
        // --activate does only that, and says with its status when no hub is open.
        for (const auto* arguments : { "", "--activate", "/home/someone/file" })
        {
            received.clear();
            run = runHub (home.get(), arguments, "env -u DISPLAY");
            EXPECT_EQ (run.exitCode, 0) << arguments << " " << run.err;
            EXPECT_EQ (run.out, "TESK Sandolo is already open: its window was brought to the front.")
                << arguments;
            TestSupport::dispatchPendingMessages();
            EXPECT_EQ (received, juce::StringArray (juce::String())) << arguments;
        }
        run = runHub (home.get(), "--activate", "env -u DISPLAY " + noHub);
        EXPECT_EQ (run.exitCode, 3) << run.err;
        EXPECT_TRUE (run.out.isEmpty()) << run.out;

        // Standard output on a full disk: the version was never seen.
        run = runHub (home.get(), "--version >/dev/full");
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains ("sandolo: could not write to standard output")) << run.err;
    }

    //==============================================================================
    /** The test run's application object, started as the framework starts it. */
    struct AppRunning : ::testing::Test
    {
        TestSupport::TemporaryDir home;
        TestSupport::ScopedEnv runtime{ "XDG_RUNTIME_DIR", home.get().getFullPathName() };
        TestSupport::ScopedEnv config{ "XDG_CONFIG_HOME", (home / "config").getFullPathName() };
        TestSupport::ScopedEnv resources{ "SANDOLO_RESOURCES_DIR", (home / "Resources").getFullPathName() };
        // The layout notes every message it handles and every sign-in code it is handed.
        juce::File trace = home / "messages.txt";
        TestSupport::ScopedEnv traceEnv{ "SANDOLO_TRACE_MESSAGES", trace.getFullPathName() };
        Zyl_HubApplication* app = dynamic_cast<Zyl_HubApplication*> (juce::JUCEApplication::getInstance());
        MessageRecorder recorder;

        void SetUp() override
        {
            // The bundle's settings, with the services moved to a loopback port nothing answers on.
            const auto bundle = TestSupport::binaryDir().getChildFile ("bin/Resources");
            ASSERT_TRUE (bundle.copyDirectoryTo (home / "Resources"));
            const auto port = juce::String (closedLoopbackPort());
            const auto file = home / "Resources/deployment.xml";
            file.replaceWithText (file.loadFileAsString().replace ("127.0.0.1:18080", "127.0.0.1:" + port));

            ASSERT_NE (app, nullptr);
            app->initialise ({});
            ASSERT_NE (app->getMainWindow(), nullptr);
            layout()->getActionBroadCaster()->addActionListener (&recorder);
        }

        void TearDown() override
        {
            if (app != nullptr && app->getMainWindow() != nullptr)
            {
                layout()->getActionBroadCaster()->removeActionListener (&recorder);
                app->shutdown();
            }
        }

        MainLayoutComponent* layout()
        {
            return dynamic_cast<MainLayoutComponent*> (app->getMainWindow()->getContentComponent());
        }

        /** The sign-in codes the layout was handed, as their traced texts. */
        juce::StringArray codesHandedOver()
        {
            juce::StringArray codes;
            for (const auto& line : juce::StringArray::fromLines (trace.loadFileAsString()))
                if (line.startsWith ("accessgranting"))
                    codes.add (line);
            return codes;
        }

        juce::StringArray receivedFor (const juce::String& commandLine)
        {
            trace.deleteFile();
            recorder.messages.clear();
            app->anotherInstanceStarted (commandLine);
            pump (100);
            TestSupport::dispatchPendingMessages();
            return codesHandedOver();
        }
    };

    SANDOLO_DISPLAY_TEST_F (AppRunning, OpensTheFixedSizeWindowOnTheSignInPage)
    {
        auto* window = app->getMainWindow();
        EXPECT_EQ (window->getName(), "TESK Sandolo 1.3.7");
        EXPECT_TRUE (window->isVisible());
        EXPECT_FALSE (window->isResizable());
        EXPECT_TRUE (window->isUsingNativeTitleBar());
        EXPECT_EQ (window->getContentComponent()->getBounds(), juce::Rectangle<int> (0, 0, 400, 712));
        EXPECT_EQ (layout()->getPageStack()[0]->getName(), juce::String (ZylHubPageNameStart));
    }

    SANDOLO_DISPLAY_TEST_F (AppRunning, RedirectReachesTheLayoutWithItsCodeOnlyForTheSignInItStarted)
    {
        const auto signInPage = juce::URL (
            juce::String (tesk::lumisto::authorizer::TeskIdAccessor::getInstance()->getAuthEndpointURL()));
        const auto names = signInPage.getParameterNames();
        const auto state = signInPage.getParameterValues()[names.indexOf ("state")];
        ASSERT_TRUE (state.isNotEmpty());

        struct Case
        {
            juce::String commandLine;
            juce::StringArray expected;
        };
        const Case cases[] = {
            { "\"qmhub://oauth2?state=" + state + "&code=abc\"", { "accessgranting abc" } },
            { "qmhub://oauth2?code=abc&state=forged", {} },
            { "qmhub://oauth2?code=abc", {} },
            { "QMHUB://oauth2?code=abc&state=" + state, {} },
            { "--anything", {} },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.commandLine);
            EXPECT_EQ (receivedFor (c.commandLine), c.expected);
        }
    }

    SANDOLO_DISPLAY_TEST_F (AppRunning, RedirectForAnotherSignInTellsTheUserAndLeavesLoginReady)
    {
        // The first refresh fails at once (nothing answers): the login controls are up.
        auto& welcome = MainLayoutComponentTestAccess::welcome (*layout());
        auto* catalogue = ZylHubDatabase::getInstance();
        ASSERT_TRUE (pumpUntil (
            [&]
            { return WelcomeComponentTestAccess::login (welcome).isVisible() && ! catalogue->isUpdating(); },
            20000));

        EXPECT_TRUE (receivedFor ("qmhub://oauth2?code=abc&state=from-an-older-click").isEmpty());
        EXPECT_TRUE (WelcomeComponentTestAccess::login (welcome).isVisible());
        EXPECT_TRUE (WelcomeComponentTestAccess::message (welcome).isVisible());
        EXPECT_EQ (WelcomeComponentTestAccess::message (welcome).getText(),
                   "This sign-in was started again or has expired. Please login again.");
    }

    SANDOLO_DISPLAY_TEST_F (AppRunning, DoCodeHandsTheCodeToTheLayout)
    {
        trace.deleteFile();
        app->getMainWindow()->doCode ("xyz");
        EXPECT_EQ (codesHandedOver(), juce::StringArray ("accessgranting xyz"));
        TestSupport::dispatchPendingMessages();
        EXPECT_TRUE (recorder.messages.isEmpty()) << "nothing goes round the broadcaster";
    }

    SANDOLO_DISPLAY_TEST_F (AppRunning, ALaterLaunchBringsTheMinimisedWindowBackAndAsksForItsActivation)
    {
        const auto window =
            (unsigned long)(juce::pointer_sized_uint)app->getMainWindow()->getPeer()->getNativeHandle();

        for (const auto* commandLine : { "", "--anything" })
        {
            SCOPED_TRACE (commandLine);
            const auto requests =
                WindowManagerStandIn::minimiseAndServe (window, [&] { receivedFor (commandLine); });
            if (! requests.has_value())
                GTEST_SKIP() << "a window manager runs on this display";

            EXPECT_NE (std::find (requests->mapped.begin(), requests->mapped.end(), window),
                       requests->mapped.end());

            // Asked as a pager asks (source 2), with a real time stamp: a request without one, or
            // with the time of the user's last click in the window, may be refused.
            const auto& activations = requests->activations;
            EXPECT_TRUE (std::any_of (activations.begin(), activations.end(),
                                      [&] (const auto& a)
                                      { return a.window == window && a.source == 2 && a.time != 0; }))
                << activations.size() << " requests";
        }
    }

    /** The hub started as under LANG=ja_JP.UTF-8, by its own start-up. */
    struct AppRunningInJapanese : AppRunning
    {
        TestSupport::ScopedEnv all{ "LC_ALL", "" }, messages{ "LC_MESSAGES", "" },
            lang{ "LANG", "ja_JP.UTF-8" };

        void TearDown() override
        {
            AppRunning::TearDown();
            // What the start-up chose for the whole process goes with it.
            juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
            juce::LocalisedStrings::setCurrentMappings (nullptr);
        }

        static juce::Label* labelWithText (juce::Component& parent, const juce::String& text)
        {
            for (auto* child : parent.getChildren())
            {
                if (auto* label = dynamic_cast<juce::Label*> (child);
                    label != nullptr && label->getText() == text)
                    return label;
                if (auto* found = labelWithText (*child, text))
                    return found;
            }
            return nullptr;
        }

        /** How much a label draws (its own look and feel and font), and how much the same label
            draws in the regular face of that font. */
        static std::pair<std::int64_t, std::int64_t> inkBoldAndRegular (juce::Label& label)
        {
            const auto ink = [] (juce::Component& c)
            {
                const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
                return JapaneseTestSupport::inkIn (image, image.getBounds());
            };

            juce::Label regular;
            regular.setLookAndFeel (&label.getLookAndFeel());
            regular.setFont (label.getFont().withStyle (juce::Font::plain));
            regular.setText (label.getText(), juce::dontSendNotification);
            regular.setBounds (label.getLocalBounds());
            const auto result = std::make_pair (ink (label), ink (regular));
            regular.setLookAndFeel (nullptr);
            return result;
        }
    };

    SANDOLO_DISPLAY_TEST_F (AppRunningInJapanese, TheProductPageTitleIsDrawnBoldLikeTheEnglishOne)
    {
        auto& page = MainLayoutComponentTestAccess::products (*layout());
        page.setBounds (layout()->getLocalBounds()); // laid out as when it is shown
        auto* title = labelWithText (page, JapaneseTestSupport::ja ("\xe6\x89\x80\xe6\x9c\x89\xe3\x81\x97"
                                                                    "\xe3\x81\xa6\xe3\x81\x84\xe3\x82\x8b"
                                                                    "\xe8\xa3\xbd\xe5\x93\x81"));
        ASSERT_NE (title, nullptr) << "the page title in Japanese";
        ASSERT_TRUE (title->getFont().isBold());
        ASSERT_FALSE (title->getBounds().isEmpty());

        // The bold face's strokes are clearly heavier than the regular face's at the same size.
        const auto [bold, regular] = inkBoldAndRegular (*title);
        EXPECT_GT (regular, 0);
        EXPECT_GT ((double)bold, 1.15 * (double)regular) << "bold " << bold << ", regular " << regular;
    }

    //==============================================================================
    struct LanguageCase
    {
        const char* language;
        bool japanese;
    };

    TEST (Language, UserLanguageChoosesTranslationAndTypeface)
    {
        const LanguageCase cases[] = {
            { "ja", true }, { "ja_JP", true }, { "en", false }, { "JA", false }, { "", false }
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.language);
            Zyl_HubApplication::installTranslation (c.language);

            EXPECT_EQ (juce::translate ("Login at TESK ID"),
                       juce::String (
                           c.japanese
                               ? juce::CharPointer_UTF8 (
                                     "TESK ID \xe3\x81\xab\xe3\x83\xad\xe3\x82\xb0\xe3\x82\xa4\xe3\x83\xb3")
                               : juce::CharPointer_UTF8 ("Login at TESK ID")));
            EXPECT_EQ (juce::translate ("Refresh") != "Refresh", c.japanese);
            EXPECT_EQ (juce::translate ("download"), "download");
            EXPECT_EQ (juce::translate ("Download") != "Download", c.japanese);
            EXPECT_EQ (juce::translate ("No Internet Connection") != "No Internet Connection", c.japanese);

            juce::LookAndFeel_V4 lookAndFeel;
            ZylHubLookAndFeel::applyLanguageTypeface (lookAndFeel, c.language);
            EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (20.0f))->getName() ==
                           UiFonts::japaneseSansSerif,
                       c.japanese);
        }
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    TEST (Language, UserLanguageComesFromTheLocaleVariables)
    {
        struct Case
        {
            const char* lcAll;
            const char* lcMessages;
            const char* lang;
            const char* expected;
        };
        const Case cases[] = {
            { "", "", "ja_JP.UTF-8", "ja_JP" },
            { "", "ja_JP.eucJP", "en_US.UTF-8", "ja_JP" },
            { "en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", "en_GB" },
            { "", "", "C.UTF-8", "en" },
            { "", "", "POSIX", "en" },
            { "", "", "", "en" },
            { "", "", "sr_RS@latin", "sr_RS" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.expected);
            TestSupport::ScopedEnv all ("LC_ALL", c.lcAll), messages ("LC_MESSAGES", c.lcMessages),
                lang ("LANG", c.lang);
            EXPECT_EQ (UserLanguage::get(), juce::String (c.expected));
        }
    }

    TEST (Language, EveryTextOfTheShellHasAJapaneseMapping)
    {
        Zyl_HubApplication::installTranslation ("ja");
        for (const char* text :
             { "Login at TESK ID", "Don't have a TESK ID? Signup",
               "We are synchronizing with your account in TESK ID. After the end of the process, "
               "you will be able to use the products you have already registered!",
               "No valid token found. Please try login again.", "No Internet Connection",
               "TESK Sandolo cannot reach TESK ID. Products cannot be downloaded without an "
               "Internet connection. Please check your connection: TESK Sandolo goes on by itself "
               "as soon as TESK ID can be reached.",
               "Cannot start downloading the file", "version ", " installed",
               "This sign-in was started again or has expired. Please login again.",
               "Your products could not be read. Choose Refresh to try again.", ", update check failed" })
            EXPECT_NE (juce::translate (text), juce::String (text)) << text;
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    TEST (Language, JapaneseTypefaceDrawsJapaneseGlyphs)
    {
        juce::LookAndFeel_V4 lookAndFeel;
        ZylHubLookAndFeel::applyLanguageTypeface (lookAndFeel, "ja");
        const juce::Font font (lookAndFeel.getTypefaceForFont (juce::Font (20.0f)));

        juce::Image image (juce::Image::RGB, 120, 30, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (font.withHeight (20.0f));
            g.drawText (
                juce::String (juce::CharPointer_UTF8 ("\xe3\x83\xad\xe3\x82\xb0\xe3\x82\xa4\xe3\x83\xb3")),
                image.getBounds(), juce::Justification::centred);
        }

        int inked = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                inked += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        EXPECT_GT (inked, 40);
    }

    //==============================================================================
    /** Starts the hub in the test's environment and expects it to stop before its window: the
        problem (containing `expected`) on its error stream and in a message box, whose dismissal
        ends the hub with status 1. `environmentEntry` (NAME=value, set for this launch) tells
        the hub's message box from any other window. */
    void expectStopWithMessage (const juce::File& folder, const juce::String& environmentEntry,
                                const juce::String& expected)
    {
        // The error stream goes to a file that is polled: reading the pipe would wait for a full
        // buffer, and the hub writes one short line before it waits for the user.
        const auto errorFile = folder.getChildFile ("stderr.txt");
        juce::ChildProcess hub;
        KillOnExit ending{ hub };
        ASSERT_TRUE (hub.start (
            juce::StringArray{ "/bin/sh", "-c", "exec \"$0\" 2>\"$1\"",
                               TestSupport::binaryDir().getChildFile ("bin/Sandolo").getFullPathName(),
                               errorFile.getFullPathName() },
            0));

        // The message box waits for the user; its message has gone to the error stream first.
        juce::String errors;
        pumpUntil (
            [&]
            {
                errors = errorFile.loadFileAsString();
                return errors.contains (expected);
            },
            10000);

        EXPECT_TRUE (errors.contains (expected)) << errors;

        // Dismissing the message box ends the hub with a failure status. A box that has only just
        // appeared may not take keys yet: Return is pressed again until the hub has ended.
        const auto window = findWindowOf (environmentEntry, "^TESK Sandolo$", 30000);
        ASSERT_TRUE (window.isNotEmpty());
        // (Once the hub has been seen to end, it is not asked again: the framework would then
        // overwrite its exit code.)
        bool ended = false;
        for (int attempt = 0; attempt < 20 && ! ended; ++attempt)
        {
            juce::ChildProcess key;
            ASSERT_TRUE (key.start (juce::StringArray{ "xdotool", "key", "--window", window, "Return" }));
            key.waitForProcessToFinish (5000);
            ended = hub.waitForProcessToFinish (500);
        }

        EXPECT_TRUE (ended);
        EXPECT_EQ (hub.getExitCode(), 1u);
    }

    SANDOLO_DISPLAY_TEST (App, MissingDeploymentSettingsStopTheHubWithAMessageNamingTheFile)
    {
        TestSupport::TemporaryDir home;
        TestSupport::ScopedEnv homeDir ("HOME", home.get().getFullPathName());
        TestSupport::ScopedEnv runtime ("XDG_RUNTIME_DIR", home.get().getFullPathName());
        TestSupport::ScopedEnv resources ("SANDOLO_RESOURCES_DIR", (home / "Resources").getFullPathName());
        (home / "Resources").createDirectory();

        expectStopWithMessage (home.get(), "SANDOLO_RESOURCES_DIR=" + (home / "Resources").getFullPathName(),
                               "deployment.xml");
    }

    SANDOLO_DISPLAY_TEST (App, MalformedMachineSettingsStopTheHubWithAMessageNamingTheFileAndLine)
    {
        TestSupport::TemporaryDir home;
        TestSupport::ScopedEnv homeDir ("HOME", home.get().getFullPathName());
        TestSupport::ScopedEnv runtime ("XDG_RUNTIME_DIR", home.get().getFullPathName());
        const auto settings = home / "sandolo.conf";
        settings.replaceWithText ("# site\ndownload-folder = Downloads\n");
        TestSupport::ScopedEnv conf ("SANDOLO_CONF", settings.getFullPathName());

        expectStopWithMessage (home.get(), "SANDOLO_CONF=" + settings.getFullPathName(),
                               settings.getFullPathName() + ", line 2: the download-folder \"Downloads\"");
    }

    SANDOLO_DISPLAY_TEST (App, ConnectionThatKeepsOneHubCannotStartStopsTheHubWithAMessage)
    {
        // The runtime folder's "sandolo" is not a folder of this user's, and the fallback in the
        // cache folder cannot be made (the cache "folder" is a file): no channel, so no hub.
        TestSupport::TemporaryDir home;
        (home / "run").createDirectory();
        (home / "run/sandolo").replaceWithText ("not a folder");
        (home / "cache").replaceWithText ("not a folder either");
        TestSupport::ScopedEnv homeDir ("HOME", home.get().getFullPathName());
        TestSupport::ScopedEnv runtime ("XDG_RUNTIME_DIR", (home / "run").getFullPathName());
        TestSupport::ScopedEnv cache ("XDG_CACHE_HOME", (home / "cache").getFullPathName());

        expectStopWithMessage (home.get(), "XDG_CACHE_HOME=" + (home / "cache").getFullPathName(),
                               "one window per user");
    }
} // namespace
