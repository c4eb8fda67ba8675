/*
 * Tests the hub's start page (WelcomeComponent), its no-connection page and the shadow overlay by
 * building each at the 400 by 712 window size, driving it through public calls or clicks, and
 * checking which controls show, where they sit, what gets painted and what is sent out.
 * WelcomeComponentTestAccess and NoInternetComponentTestAccess reach the child controls the pages
 * keep to themselves. Asynchronous effects (broadcasts, opener calls, reachability questions) are
 * awaited with pump and pumpUntil from ShellTestSupport rather than checked at once. The Japanese
 * fixture relies on member order, so the scoped Japanese interface is in place before its page is
 * constructed.
 */
#include <gtest/gtest.h>

#include "JapaneseTestSupport.h"
#include "Main.h"
#include "NoInternetComponent.h"
#include "ShadowComponent.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "TextFitting.h"
#include "WelcomeComponent.h"
#include "ZylHubPageNames.h"

#include <atomic>

using namespace ShellTestSupport;
using Access = WelcomeComponentTestAccess;

namespace
{
    // The broadcaster is declared before the page because members are constructed in declaration
    // order and the page is given its address.
    struct WelcomePage : ::testing::Test
    {
        juce::ActionBroadcaster broadcaster;
        WelcomeComponent page{ &broadcaster, ZylHubPageNameStart };

        WelcomePage() { page.setSize (400, 712); }

        bool loginShown() { return Access::login (page).isVisible(); }
        bool signupShown() { return Access::signup (page).isVisible(); }
        bool busyShown() { return Access::busy (page).isVisible(); }
        bool messageShown() { return Access::message (page).isVisible(); }
    };

    TEST_F (WelcomePage, NewPageShowsOnlyItsPictureThenTheBusyIndicatorAfter1400ms)
    {
        EXPECT_EQ (page.getName(), juce::String (ZylHubPageNameStart));
        EXPECT_FALSE (loginShown() || signupShown() || busyShown() || messageShown());

        // The timer's expiry is called directly: on a loaded machine a real timer may fire late.
        ASSERT_TRUE (page.isTimerRunning());
        EXPECT_EQ (page.getTimerInterval(), 1400);
        // 100 ms is well short of the 1400 ms interval, so a running message loop alone must not
        // show the busy indicator yet.
        pump (100);
        EXPECT_FALSE (busyShown());

        // After this single call the timer is expected to have stopped, so the page's timer fires
        // at most once.
        page.timerCallback();
        EXPECT_TRUE (busyShown());
        EXPECT_FALSE (loginShown() || signupShown() || messageShown());
        EXPECT_FALSE (page.isTimerRunning());
    }

    TEST_F (WelcomePage, LoginControlsShownBeforeTheTimerKeepTheBusyIndicatorHidden)
    {
        page.setLoginButtonVisible (true);
        EXPECT_TRUE (loginShown() && signupShown());

        // The login controls already cover the spot the busy indicator would take, so the expiry
        // must leave it hidden and still stop the timer.
        page.timerCallback(); // the 1400 ms pass
        EXPECT_FALSE (busyShown());
        EXPECT_FALSE (page.isTimerRunning());

        page.setLoginButtonVisible (false);
        EXPECT_FALSE (loginShown() || signupShown());
    }

    TEST_F (WelcomePage, BusyIndicatorHiddenByTheLayoutBeforeTheTimerStaysHidden)
    {
        // A signed-in start puts the product list on top within the first 1400 ms and hides the
        // busy indicator; the page's timer must not bring it back behind the list, where its
        // endless animation would repaint the window for as long as the hub runs.
        page.setBusyIndicatorVisible (false);

        // 1600 ms exceeds the 1400 ms interval, so a real expiry has had its chance to run here.
        pump (1600);
        EXPECT_FALSE (busyShown());
        EXPECT_FALSE (page.isTimerRunning());
    }

    TEST_F (WelcomePage, SetMessagePutsTheTextAndShowsOrHidesTheBox)
    {
        page.setMessage ("No internet connection available", true);
        EXPECT_TRUE (messageShown());
        EXPECT_EQ (Access::message (page).getText(), "No internet connection available");

        // An empty text with false both hides the box and clears what it held.
        page.setMessage ({}, false);
        EXPECT_FALSE (messageShown());
        EXPECT_TRUE (Access::message (page).isEmpty());
    }

    TEST_F (WelcomePage, PartsAreLaidOutAroundTheMiddle)
    {
        // The controls are 360 wide, leaving 20 on each side of 400. Login and busy start at y
        // 356, half of 712, and the message starts 10 below the login's bottom (356 + 60 + 10 =
        // 426).
        EXPECT_EQ (Access::login (page).getBounds(), juce::Rectangle<int> (20, 356, 360, 60));
        EXPECT_EQ (Access::busy (page).getBounds(), juce::Rectangle<int> (20, 356, 360, 8));
        EXPECT_EQ (Access::message (page).getBounds(), juce::Rectangle<int> (20, 426, 360, 60));
        EXPECT_EQ (Access::signup (page).getBounds(), juce::Rectangle<int> (20, 450, 360, 20));
    }

    TEST_F (WelcomePage, PaintsTheLaunchPictureOverItsWholeArea)
    {
        // The image starts fully transparent, so an alpha of 255 means the picture covered that
        // pixel.
        juce::Image image (juce::Image::ARGB, 400, 712, true);
        {
            juce::Graphics g (image);
            page.paintEntireComponent (g, false);
        }
        // Two points near opposite corners and one inside the upper half.
        for (auto [x, y] : { std::pair{ 2, 2 }, { 397, 709 }, { 200, 100 } })
            EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << "," << y;
    }

    TEST_F (WelcomePage, FadedPageLooksLikeThePageDrawnThroughItsAlpha)
    {
        // The layout fades this page out over the products page with paintFaded() instead of a
        // window-sized layer: the two must draw the same, controls included, also once the
        // decoded picture was let go.
        page.setLoginButtonVisible (true);
        page.setMessage ("No internet connection available", true);
        // A background colour distinct from the page lets the check below tell where the page drew
        // anything.
        const auto under = juce::Colour (40, 90, 160);

        for (const auto opacity : { 0.3f, 0.8f })
        {
            juce::Image layered (juce::Image::RGB, 400, 712, false),
                faded (juce::Image::RGB, 400, 712, false);
            {
                juce::Graphics g (layered);
                g.fillAll (under);
                // The reference composites the whole page, controls included, through an offscreen
                // layer at this opacity.
                g.beginTransparencyLayer (opacity);
                page.paintEntireComponent (g, true);
                g.endTransparencyLayer();
            }
            // In the second pass the layered reference is also drawn after release, so both paths
            // must work without the cached picture.
            page.releasePicture();
            {
                juce::Graphics g (faded);
                g.fillAll (under);
                page.paintFaded (g, opacity);
            }

            // A pixel counts as differing when any channel is off by more than 2, allowing for
            // rounding between the two blending paths. Changed must exceed 142400, half of 400 ×
            // 712, so a fade that drew almost nothing fails even though it would match.
            int differing = 0, changed = 0;
            for (int y = 0; y < 712; ++y)
                for (int x = 0; x < 400; ++x)
                {
                    const auto a = layered.getPixelAt (x, y), b = faded.getPixelAt (x, y);
                    differing += std::abs (a.getRed() - b.getRed()) > 2 ||
                                 std::abs (a.getGreen() - b.getGreen()) > 2 ||
                                 std::abs (a.getBlue() - b.getBlue()) > 2;
                    changed += a != under;
                }
            EXPECT_EQ (differing, 0) << opacity;
            EXPECT_GT (changed, 400 * 712 / 2) << opacity;
        }
    }

    TEST_F (WelcomePage, LoginButtonSendsLogin)
    {
        // ActionBroadcaster delivers its messages asynchronously through the message loop, hence
        // the pumpUntil below.
        MessageRecorder recorder;
        broadcaster.addActionListener (&recorder);
        page.setLoginButtonVisible (true);

        Access::login (page).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ! recorder.messages.isEmpty(); }));
        EXPECT_EQ (recorder.messages, juce::StringArray ("login"));
        // The recorder is destroyed before the broadcaster, so it is removed to leave no dangling
        // listener.
        broadcaster.removeActionListener (&recorder);
    }

    TEST (WelcomeSignupLink, OpensTheSignUpPageThroughTheDesktopOpener)
    {
        TestSupport::StandInOpener opener;

        // DeploymentSettings is process-wide; the expected opener call is this base URL followed
        // by users/sign_up.
        auto settings = DeploymentSettings::get();
        settings.accountBaseURL = "http://127.0.0.1:9/";
        DeploymentSettings::set (settings);

        juce::ActionBroadcaster broadcaster;
        MessageRecorder recorder;
        broadcaster.addActionListener (&recorder);
        WelcomeComponent page (&broadcaster, ZylHubPageNameStart);
        page.setLoginButtonVisible (true);

        Access::signup (page).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return opener.wasCalled(); }));
        EXPECT_EQ (opener.calls(), juce::StringArray ("1:http://127.0.0.1:9/users/sign_up"));
        // The link goes only through the opener: after a short pump nothing has been broadcast.
        pump (50);
        EXPECT_TRUE (recorder.messages.isEmpty());
        broadcaster.removeActionListener (&recorder);
    }

    //==============================================================================
    struct WelcomeJapanese : ::testing::Test
    {
        WelcomeJapanese() { page.setSize (400, 712); }

        /** The page as drawn now. */
        juce::Image render()
        {
            // Sized from the page and cleared, so two renders differ only where drawing changed.
            juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
            juce::Graphics g (image);
            page.paintEntireComponent (g, false);
            return image;
        }

        /** The rows in which two pictures of the page differ. */
        static juce::Range<int> rowsThatDiffer (const juce::Image& a, const juce::Image& b)
        {
            // The first differing row y gives Range (y, y + 1); later ones widen it, e.g. rows 430
            // and 470 give 430 to 471. The break stops the scan of a row at its first differing
            // pixel.
            juce::Range<int> rows;
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    {
                        rows = rows.isEmpty() ? juce::Range<int> (y, y + 1) : rows.getUnionWith (y);
                        break;
                    }
            return rows;
        }

        // First, so that the page is built in Japanese.
        JapaneseTestSupport::ScopedJapaneseInterface japanese;
        juce::ActionBroadcaster broadcaster;
        WelcomeComponent page{ &broadcaster, ZylHubPageNameStart };
    };

    TEST_F (WelcomeJapanese, TokenErrorStaysAboveTheSignupLink)
    {
        page.setLoginButtonVisible (true);
        // The box is shown but empty, so the two renders differ only by the message text itself.
        page.setMessage ({}, true);
        const auto without = render();
        page.setMessage (MainLayoutComponent::syncErrorMessage (3), true);
        const auto with = render();

        // Everything the message draws lies in its box above the link.
        const auto drawn = rowsThatDiffer (without, with);
        ASSERT_FALSE (drawn.isEmpty());
        EXPECT_GE (drawn.getStart(), Access::message (page).getY());
        // The drawn range ends where the link begins, so no glyph of the message overlaps the
        // link.
        EXPECT_LE (drawn.getEnd(), Access::signup (page).getY());
        // The text may be shrunk to fit, but never below 14 points times the minimum scale.
        EXPECT_GE (Access::message (page).getFont().getHeight(), 14.0f * TextFitting::minimumScale);
    }

    TEST_F (WelcomeJapanese, SynchronizingTextFillsItsLinesInsideTheBox)
    {
        page.setMessage (
            juce::translate ("We are synchronizing with your account in TESK ID. After the end of the "
                             "process, you will be able to use the products you have already "
                             "registered!"),
            true);
        auto& message = Access::message (page);
        // The message text already holds its line breaks, so each entry is one shown line.
        const auto lines = juce::StringArray::fromLines (message.getText());

        EXPECT_TRUE (lines[0].startsWith (JapaneseTestSupport::ja ("あなたのTESK IDアカウント"))) << lines[0];
        // The editor shows exactly these lines (it wraps none of them again), all inside its box.
        EXPECT_EQ (message.getTextHeight(),
                   juce::roundToInt ((float)lines.size() * message.getFont().getHeight()) +
                       message.getTopIndent());
        const auto text = message.getTextBounds ({ 0, message.getTotalNumChars() }).getBounds();
        EXPECT_LE (text.getBottom(), message.getHeight());
        EXPECT_LE (text.getRight(), message.getWidth());
    }

    TEST_F (WelcomeJapanese, SignupLinkIsShrunkOntoOneLineOnlyWhenTooLong)
    {
        const auto bounds = Access::signup (page).getLocalBounds();
        // The English text fits as it is, so no replacement font is returned.
        EXPECT_FALSE (WelcomeComponent::signupLinkFont ("Don't have a TESK ID? Signup", bounds).has_value());

        const auto text = juce::translate ("Don't have a TESK ID? Signup");
        const auto font = WelcomeComponent::signupLinkFont (text, bounds);
        ASSERT_TRUE (font.has_value());
        // The 2-pixel allowance keeps the shrunk text from touching the link's edges.
        EXPECT_LE (font->getStringWidthFloat (text), (float)bounds.getWidth() - 2.0f);
        EXPECT_GE (font->getHeight(), 14.0f * TextFitting::minimumScale);
    }

    //==============================================================================
    TEST (WelcomeNoConnectionPage, IsAmberWithItsTitleAndExplanation)
    {
        // Built without a broadcaster; these checks need none.
        NoInternetComponent page (nullptr, ZylHubPageNameNoInternetConnection);
        page.setSize (400, 712);
        auto& title = NoInternetComponentTestAccess::title (page);
        auto& message = NoInternetComponentTestAccess::message (page);

        EXPECT_EQ (page.getName(), juce::String (ZylHubPageNameNoInternetConnection));
        EXPECT_EQ (title.getText(), "No Internet Connection");
        EXPECT_EQ (title.getBounds(), juce::Rectangle<int> (20, 50, 360, 30));
        EXPECT_EQ (message.getBounds(), juce::Rectangle<int> (20, 90, 360, 100));
        EXPECT_TRUE (message.isReadOnly());
        EXPECT_TRUE (message.getText().contains ("Internet connection"));

        juce::Image image (juce::Image::RGB, 400, 712, true);
        {
            juce::Graphics g (image);
            page.paintEntireComponent (g, false);
        }
        // (5, 400) lies in the left margin below the message box, which ends at y 190, so it shows
        // the page's background colour.
        EXPECT_EQ (image.getPixelAt (5, 400), juce::Colour (249, 192, 50));
    }

    TEST (WelcomeNoConnectionPage, GoesOnAsSoonAsTheServiceCanBeReachedAndTryAgainAsksAtOnce)
    {
        NoInternetComponent page (nullptr, ZylHubPageNameNoInternetConnection);
        page.setSize (400, 712);
        // Counts each reachability question the page asks; reachable decides the answer the test
        // gives.
        std::atomic<int> questions{ 0 };
        std::atomic<bool> reachable{ false };
        int wentOn = 0;
        page.isReachable = [&]
        {
            ++questions;
            return reachable.load();
        };
        page.onReachable = [&] { ++wentOn; };

        auto& retry = NoInternetComponentTestAccess::retry (page);
        EXPECT_TRUE (retry.isVisible());
        EXPECT_EQ (retry.getButtonText(), "Try Again");
        EXPECT_FALSE (NoInternetComponentTestAccess::installed (page).isVisible());
        EXPECT_FALSE (NoInternetComponentTestAccess::message (page).getText().contains ("start TESK Sandolo"))
            << "no restart asked for";

        // Long between two questions: only the button makes the next one come at once.
        page.retryIntervalMs = 600000;
        page.startWatching();
        // The first question comes without waiting the 600000 ms interval, so startWatching asks
        // at once.
        ASSERT_TRUE (pumpUntil ([&] { return questions.load() == 1; }));
        retry.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return questions.load() == 2; }));
        EXPECT_EQ (wentOn, 0);

        reachable = true;
        retry.triggerClick();
        // Once the answer is true, onReachable runs and watching stops; the later 50 ms pump
        // confirms it ran only once.
        ASSERT_TRUE (pumpUntil ([&] { return wentOn == 1; }));
        EXPECT_FALSE (page.isWatching());
        pump (50);
        EXPECT_EQ (wentOn, 1);

        // A user who was signed in is offered what is installed.
        int shown = 0;
        page.onShowInstalled = [&] { ++shown; };
        // The installed-products button stays hidden until this is offered, as checked before
        // watching began.
        page.setInstalledProductsOffered (true);
        EXPECT_TRUE (NoInternetComponentTestAccess::installed (page).isVisible());
        NoInternetComponentTestAccess::installed (page).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return shown == 1; }));
    }

    TEST (WelcomeShadow, DarkensThePageUnderneathToAboutAFifth)
    {
        ShadowComponent shadow;
        shadow.setSize (10, 10);
        juce::Image image (juce::Image::RGB, 10, 10, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            shadow.paintEntireComponent (g, false);
        }
        // White (255) drawn under the shadow keeps about 55 of 255 in red, roughly a fifth, within
        // 1.
        EXPECT_NEAR (image.getPixelAt (5, 5).getRed(), 55, 1);
    }
} // namespace
