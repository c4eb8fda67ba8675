/*
 * Tests of the main layout's page stack. The LayoutStack fixture builds a layout with the account
 * service reachable or not, then drives it three ways: messages on its broadcaster, sign-in codes,
 * and direct push and pop calls. After each, it delivers the posted messages and waits until every
 * slide and fade has ended, so each check sees a resting layout. Test-access helpers read the
 * pages' private controls. The tests cover stack order and page positions, how the sign-in and
 * products pages react to each refresh status code, sign-out, failed account-service requests
 * scripted through an AccountSandbox, and keyboard and accessibility use of the sign-in page.
 */
#include <gtest/gtest.h>

#include "AccountSandbox.h"
#include "ActionMessage.h"
#include "MainLayoutComponent.h"
#include "ShadowComponent.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "UninstallerComponent.h"
#include "WelcomeComponent.h"
#include "YourItemComponent.h"
#include "YourProductComponent.h"
#include "ZylHubDatabase.h"
#include "ZylHubPageNames.h"

using namespace ShellTestSupport;

// Sets the catalogue's mUpdating flag directly, so a test can make the products page believe a
// refresh is under way without starting one, and then clear the flag before sending the refresh's
// end.
struct ZylHubDatabaseTestAccess
{
    static void setUpdating (ZylHubDatabase& catalogue, bool updating) { catalogue.mUpdating = updating; }
};

namespace
{
    using Access = MainLayoutComponentTestAccess;
    using WelcomeAccess = WelcomeComponentTestAccess;

    //==============================================================================
    /** A layout as the window holds it, started with or without a connection. */
    struct LayoutStack : ::testing::Test
    {
        // Declared before configHome, so the temporary folder exists before the variable points
        // into it and outlives the restored variable.
        TestSupport::TemporaryDir home;
        // Points XDG_CONFIG_HOME into the temporary folder for the whole test, so the layout's
        // settings are read and written there.
        TestSupport::ScopedEnv configHome{ "XDG_CONFIG_HOME", (home / "config").getFullPathName() };
        std::unique_ptr<MainLayoutComponent> layout;
        MessageRecorder recorder;

        // useSettings must run before the layout is built, because the connection check happens
        // when the layout starts; calling it later would not change what the first page is.
        void start (bool withConnection)
        {
            useSettings (withConnection);
            layout = std::make_unique<MainLayoutComponent>();
            // Tests begin from a resting layout, with the opening slide already over.
            settle();
        }

        // Destroys the layout while the environment overrides are still in place, before the
        // fixture's members are torn down in reverse order.
        void TearDown() override { layout = nullptr; }

        /** Lets every animation finish and the end-of-animation handling run. */
        void settle()
        {
            // The sign-in fade is checked apart from the animator, because the animator's being
            // idle does not show that the fade is over; both must be at rest.
            auto& animator = juce::Desktop::getInstance().getAnimator();
            ASSERT_TRUE (pumpUntil (
                [&] { return ! animator.isAnimating() && Access::signInFadeOpacity (*layout) == 0.0f; }));
            // The animator's end is told by a posted change message.
            ASSERT_TRUE (drainMessages());
        }

        /** Sends a message on the layout broadcaster, as a page (or, for databaseUpdate, the
            catalogue) does, and waits until the layout has handled it and every animation it
            started has ended. */
        void send (ActionMessage::Kind kind, const juce::String& argument = {})
        {
            // ASSERT_TRUE in a void helper returns only from the helper, so on a failure the test
            // goes on but is already marked failed.
            ActionMessage::send (*layout->getActionBroadCaster(), kind, argument);
            ASSERT_TRUE (drainMessages());
            settle();
        }

        /** Hands a sign-in code to the layout, as the window does with a redirect's code. */
        void signIn (const juce::String& code)
        {
            layout->receiveSignInCode (code);
            ASSERT_TRUE (drainMessages());
            settle();
        }

        /** Moves between pages as the layout's own handlers do, and lets the move end. */
        void move (const std::function<void()>& step)
        {
            step();
            ASSERT_TRUE (drainMessages());
            settle();
        }

        // The lambda captures pageName by reference; this holds because move calls it before
        // returning.
        void backTo (const juce::String& pageName)
        {
            move ([&] { layout->popBackToComponent (pageName); });
        }

        void forwardTo (const juce::String& pageName)
        {
            move ([&] { layout->pushComponent (pageName); });
        }

        // Names in stack order, bottom first, so the last entry is the page on top.
        juce::StringArray stackNames() const
        {
            juce::StringArray names;
            for (auto* page : layout->getPageStack())
                names.add (page->getName());
            return names;
        }

        /** Waits until the sign-in page's own timer has shown its busy indicator, so it cannot
            change the page in the middle of a check. */
        void waitForWelcomeTimer()
        {
            auto& welcome = Access::welcome (*layout);
            ASSERT_TRUE (pumpUntil ([&] { return ! welcome.isTimerRunning(); }));
        }

        // Finds a page by name whether or not it is on the stack, so tests can see where a popped
        // page came to rest.
        juce::Component* page (const char* name) { return layout->getNextComponent (name); }

        /** Whether the products page's own busy overlay (its direct child) is shown. */
        bool productsOverlayVisible()
        {
            // Looks only at direct children and takes the first UninstallerComponent; false when
            // the page has none.
            for (auto* child : Access::products (*layout).getChildren())
                if (dynamic_cast<UninstallerComponent*> (child) != nullptr)
                    return child->isVisible();
            return false;
        }

        /** The top of the stack is the front-most child, covers the layout and the shadow lies
            behind every page. */
        void expectSettledTop()
        {
            // A slide or fade left half done would break one of these: the top not front-most, not
            // covering the layout, or not fully opaque.
            auto* top = layout->getPageStack().getLast();
            ASSERT_NE (top, nullptr);
            EXPECT_EQ (layout->getIndexOfChildComponent (top), layout->getNumChildComponents() - 1);
            EXPECT_EQ (top->getBounds(), layout->getLocalBounds());
            EXPECT_TRUE (top->isVisible());
            EXPECT_EQ (top->getAlpha(), 1.0f);
            // Index 0 means the shadow is the back-most child, behind every page.
            EXPECT_EQ (layout->getIndexOfChildComponent (&Access::shadow (*layout)), 0);
        }
    };

    TEST_F (LayoutStack, StartWithoutConnectionSlidesTheNoConnectionPageOverTheSignInPage)
    {
        start (false);

        // 400 by 712 is the layout's own size; no test sets it.
        EXPECT_EQ (layout->getBounds(), juce::Rectangle<int> (0, 0, 400, 712));
        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameNoInternetConnection));
        expectSettledTop();
        // The covered sign-in page rests a quarter of the width (100 of 400) to the left and stays
        // visible beside the no-connection page.
        EXPECT_EQ (page (ZylHubPageNameStart)->getBounds(), juce::Rectangle<int> (-100, 0, 400, 712));
        EXPECT_TRUE (page (ZylHubPageNameStart)->isVisible());
        // The shadow stays fully opaque but takes no clicks once the slide is over.
        EXPECT_FALSE (Access::shadow (*layout).isEnabled());
        EXPECT_EQ (Access::shadow (*layout).getAlpha(), 1.0f);
    }

    // Each step makes one move, then checks the stack, the settled top and where the pages it
    // names came to rest. A popped page rests at x 400, just past the right edge; a covered page
    // rests at x -100.
    TEST_F (LayoutStack, PageStackFollowsPushPopAndPopToName)
    {
        start (false);

        struct Step
        {
            const char* what;
            std::function<void (MainLayoutComponent&)> move;
            juce::StringArray stack;
            std::vector<std::pair<const char*, int>> xOfPages; // where the other pages came to rest
        };
        // Each factory returns a move that captures the name by value, so the table can hold it
        // after the factory returns.
        const auto push = [] (const char* name)
        { return [name] (MainLayoutComponent& l) { l.pushComponent (name); }; };
        const auto popTo = [] (const char* name)
        { return [name] (MainLayoutComponent& l) { l.popBackToComponent (name); }; };
        const auto pop = [] (MainLayoutComponent& l) { l.popBackToComponent(); };
        // One page back with a single page left changes nothing. An unknown name is not pushed.
        // Going back to a page not on the stack brings it in from the left and sends the page it
        // replaces off to x 400.
        const Step steps[] = {
            { "push the products page",
              push (ZylHubPageNameProductList),
              { ZylHubPageNameStart, ZylHubPageNameNoInternetConnection, ZylHubPageNameProductList },
              { { ZylHubPageNameNoInternetConnection, -100 } } },
            { "one page back",
              pop,
              { ZylHubPageNameStart, ZylHubPageNameNoInternetConnection },
              { { ZylHubPageNameProductList, 400 } } },
            { "push again, then straight back to the bottom",
              push (ZylHubPageNameProductList),
              { ZylHubPageNameStart, ZylHubPageNameNoInternetConnection, ZylHubPageNameProductList },
              {} },
            { "back to the sign-in page",
              popTo (ZylHubPageNameStart),
              { ZylHubPageNameStart },
              { { ZylHubPageNameProductList, 400 } } },
            { "one page back with one page on the stack", pop, { ZylHubPageNameStart }, {} },
            { "push a name that names no page", push ("NoSuchPage"), { ZylHubPageNameStart }, {} },
            { "back to a page not on the stack: it arrives from the left",
              popTo (ZylHubPageNameNoInternetConnection),
              { ZylHubPageNameStart, ZylHubPageNameNoInternetConnection },
              { { ZylHubPageNameStart, 400 } } },
        };

        for (const auto& step : steps)
        {
            // Labels each failure with the step's description, since all steps share one loop.
            SCOPED_TRACE (step.what);
            // The step runs through move, so posted messages are delivered and animations end
            // before the checks.
            move ([&] { step.move (*layout); });
            EXPECT_EQ (stackNames(), step.stack);
            expectSettledTop();
            for (const auto& [name, x] : step.xOfPages)
                EXPECT_EQ (page (name)->getX(), x) << name;
        }
    }

    TEST_F (LayoutStack, ProductListFadesInOverTheSignInPage)
    {
        start (false);
        // From the start, this leaves only the sign-in page on the stack.
        backTo (ZylHubPageNameStart);

        auto* products = page (ZylHubPageNameProductList);
        // Checked before settle: straight after the push, the products page is already in place
        // and the sign-in fade is still under way.
        layout->pushComponent (ZylHubPageNameProductList);
        EXPECT_EQ (products->getBounds(), layout->getLocalBounds()); // placed at once, not slid
        // The products page is shown whole at once and the sign-in page fades out over it.
        EXPECT_TRUE (products->isVisible());
        EXPECT_TRUE (products->isOpaque());
        EXPECT_GT (Access::signInFadeOpacity (*layout), 0.0f);
        settle();

        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameProductList));
        expectSettledTop();
        // Unlike a slide, the fade leaves the covered sign-in page where it was, not shifted to x
        // -100.
        EXPECT_EQ (page (ZylHubPageNameStart)->getBounds(), layout->getLocalBounds());
    }

    TEST_F (LayoutStack, RefusedSignInCodeGoesBackOnePage)
    {
        start (false);

        // At this point the stack still holds the no-connection page; an empty code is refused and
        // takes the layout back to the sign-in page.
        signIn ({});
        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart));

        // The second refusal, with only the sign-in page left, keeps it as the one page.
        signIn ("abc"); // the account service cannot be reached: refused
        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart));
        expectSettledTop();
    }

    TEST_F (LayoutStack, FailedRefreshShowsLoginControlsAndTheErrorOfItsCode)
    {
        start (false);
        backTo (ZylHubPageNameStart);
        // Waits for the timer first, so it cannot show the busy indicator again in the middle of a
        // case.
        waitForWelcomeTimer();
        auto& welcome = Access::welcome (*layout);

        struct Case
        {
            const char* statusCode;
            const char* text; // empty: message box hidden
        };
        // Codes 1, 3 and 9999 have texts of their own; 2 and any other code, including one that is
        // not a number, hide the message box. Every case shows the login and signup controls
        // again.
        const Case cases[] = {
            { "1", "No internet connection available" },
            { "2", "" },
            { "3", "No valid token found. Please try login again." },
            { "9999", "Unknown Error" },
            { "42", "" },
            { "x", "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.statusCode);
            // Shown before each case, so its being hidden afterwards proves that the refresh's end
            // hid it.
            WelcomeAccess::busy (welcome).setVisible (true);
            send (ActionMessage::Kind::databaseUpdate, c.statusCode);
            EXPECT_TRUE (WelcomeAccess::login (welcome).isVisible());
            EXPECT_TRUE (WelcomeAccess::signup (welcome).isVisible());
            EXPECT_FALSE (WelcomeAccess::busy (welcome).isVisible());
            EXPECT_EQ (WelcomeAccess::message (welcome).isVisible(), juce::String (c.text).isNotEmpty());
            EXPECT_EQ (WelcomeAccess::message (welcome).getText(), juce::String (c.text));
        }
        // No failure adds a page: the sign-in page stays alone.
        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart));
    }

    TEST_F (LayoutStack, RefreshResultsDoNotTouchTheSignInPageWhenAnotherPageIsOnTop)
    {
        start (false);
        auto& welcome = Access::welcome (*layout);

        // With the no-connection page on top, a failed refresh leaves the sign-in page's controls
        // hidden and adds no page.
        send (ActionMessage::Kind::databaseUpdate, "1");
        EXPECT_FALSE (WelcomeAccess::login (welcome).isVisible());
        EXPECT_FALSE (WelcomeAccess::message (welcome).isVisible());
        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameNoInternetConnection));
    }

    TEST_F (LayoutStack, NoConnectionPageGoesBackOnItsOwnOnceTheServiceCanBeReached)
    {
        start (false);
        auto& page = Access::noInternet (*layout);
        auto& welcome = Access::welcome (*layout);
        ASSERT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameNoInternetConnection));
        // While the no-connection page is on top, it keeps checking whether the service can be
        // reached.
        EXPECT_TRUE (page.isWatching());
        EXPECT_FALSE (NoInternetComponentTestAccess::installed (page).isVisible()) << "nobody was signed in";

        // The service's host becomes reachable; Try Again asks at once.
        useSettings (true);
        NoInternetComponentTestAccess::retry (page).triggerClick();
        // The page goes back by itself, without a test helper, so the test waits on the stack and
        // not on messages.
        ASSERT_TRUE (pumpUntil ([&] { return stackNames() == juce::StringArray (ZylHubPageNameStart); }));
        EXPECT_FALSE (page.isWatching());

        // A refresh decides what follows, as at a start: here, nobody signed in, the login controls.
        ASSERT_TRUE (pumpUntil ([&] { return WelcomeAccess::login (welcome).isVisible(); }));
        settle();
        expectSettledTop();
    }

    TEST_F (LayoutStack, LaterOnTheHubUpdatePageGoesOnToWhatTheRefreshFound)
    {
        start (false);
        // Goes back to the sign-in page first, so the update page lies directly on top of it.
        backTo (ZylHubPageNameStart);
        forwardTo (ZylHubPageNameAppNewVersion);
        settle();
        ASSERT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameAppNewVersion));

        // The update page gives way to the product list rather than having it pushed on top, so
        // the stack stays two pages deep.
        Access::hubUpdate (*layout).onLater();
        settle();
        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameProductList));
        expectSettledTop();
    }

    // A refresh ending while the products page is on top always hides its busy overlay. Codes 1,
    // 9999 and 3 each open one error box; code 2 and a success open none.
    SANDOLO_DISPLAY_TEST_F (LayoutStack, EveryRefreshEndingOnTheProductListHidesItsOverlayAndTellsAFailure)
    {
        start (false);
        backTo (ZylHubPageNameStart);
        forwardTo (ZylHubPageNameProductList);
        auto* catalogue = ZylHubDatabase::getInstance();

        struct Case
        {
            const char* statusCode; // empty: the refresh succeeded
            const char* error;      // empty: no message box
        };
        const Case cases[] = {
            { "1", "No internet connection available" },
            { "9999", "Unknown Error" },
            { "3", "No valid token found. Please try login again." },
            { "2", "" },
            { "", "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.statusCode);
            // With the flag set, update shows the overlay as for a refresh under way; the flag is
            // cleared before the refresh's end is sent.
            ZylHubDatabaseTestAccess::setUpdating (*catalogue, true);
            Access::products (*layout).update();
            ASSERT_TRUE (productsOverlayVisible());

            ZylHubDatabaseTestAccess::setUpdating (*catalogue, false);
            send (ActionMessage::Kind::databaseUpdate, c.statusCode);
            EXPECT_FALSE (productsOverlayVisible());
            EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameProductList));

            // Each error box's description is the title, a full stop and a space, then the text
            // for its code.
            const auto alerts = alertsTitled ("Error");
            ASSERT_EQ (alerts.size(), juce::String (c.error).isNotEmpty() ? 1 : 0);
            if (! alerts.isEmpty())
            {
                EXPECT_EQ (alerts[0]->getDescription(), "Error. " + juce::String (c.error));
            }
            // Closes the boxes so that the next case counts only its own.
            dismissAlerts();
        }
    }

    TEST_F (LayoutStack, SignOutLeavesTheSignInPageReadyAtOnceAndTheNextAccountSeesOnlyItsProducts)
    {
        // The avatar's folder is resolved from HOME, so it points into the temporary folder for
        // this test.
        TestSupport::ScopedEnv homeEnv ("HOME", home.get().getFullPathName()); // the avatar's folder
        // Records the URLs the layout would open in a browser instead of opening them.
        TestSupport::StandInOpener opener;
        AccountSandbox sandbox;
        auto* accessor = tesk::lumisto::authorizer::TeskIdAccessor::getInstance();
        // The account is signed in before the layout exists, so the layout reaches the product
        // list by itself.
        ASSERT_TRUE (sandbox.signIn (*accessor));

        // Not built through start: the settings are not changed, so the sandboxed account service
        // is what the layout talks to.
        layout = std::make_unique<MainLayoutComponent>();
        auto* catalogue = ZylHubDatabase::getInstance();
        auto& welcome = Access::welcome (*layout);
        const auto productListOnTop = [&]
        { return stackNames() == juce::StringArray (ZylHubPageNameStart, ZylHubPageNameProductList); };

        // The first account owns two products; the wait allows for the slow network round trips.
        ASSERT_TRUE (pumpUntil (productListOnTop, slowWorkMs));
        EXPECT_EQ (catalogue->getNumRegisteredProducts(), 2);
        settle();

        // The sign-in page comes back ready to sign in, not busy and not with the last sign-in's
        // text, and the products of the account that signed out are gone at once. The refresh
        // the sign-out starts runs on meanwhile.
        send (ActionMessage::Kind::logout);
        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart));
        EXPECT_EQ (catalogue->getNumRegisteredProducts(), 0);
        EXPECT_FALSE (WelcomeAccess::busy (welcome).isVisible());
        EXPECT_TRUE (WelcomeAccess::login (welcome).isVisible());
        EXPECT_FALSE (WelcomeAccess::message (welcome).isVisible());
        // The sign-out's own refresh is still running, so the next sign-in may race with it.
        EXPECT_TRUE (catalogue->isThreadRunning());

        // The next sign-in may come before that refresh ends (then its end starts the sign-in's
        // own refresh) or after it: either way the new account's products are shown.
        const juce::URL redirect (
            sandbox.browserSignIn (accessor->getAuthEndpointURL(), "trio@tesk.example"));
        // Takes the redirect's code parameter. indexOf gives -1 when it is missing, and
        // juce::StringArray's operator[] then gives an empty string, which the next line rejects.
        const auto code = redirect.getParameterValues()[redirect.getParameterNames().indexOf ("code")];
        ASSERT_TRUE (code.isNotEmpty());
        signIn (code);
        ASSERT_TRUE (pumpUntil (productListOnTop, slowWorkMs));

        // Exactly one product, so nothing of the signed-out account's products is left.
        ASSERT_EQ (catalogue->getNumRegisteredProducts(), 1);
        EXPECT_EQ (catalogue->getRegisteredProductInfo (0).identifier, "qm.bundle.trio");
    }

    /** The product list inside the products page. */
    YourProductComponent& productList (MainLayoutComponent& layout)
    {
        // Searches only the products page's direct children. It throws when none is found, which
        // makes the calling test fail with that message.
        for (auto* child : Access::products (layout).getChildren())
            if (auto* list = dynamic_cast<YourProductComponent*> (child))
                return *list;
        throw std::runtime_error ("no product list");
    }

    /** The products of a catalogue section by name, in list order. */
    juce::StringArray sectionNames (const char* name)
    {
        auto* catalogue = ZylHubDatabase::getInstance();
        juce::StringArray names;
        // A section the catalogue does not have gives an empty list. Each position in the table is
        // turned into an index in the whole catalogue before the name is read.
        if (auto* table = catalogue->getReferenceTable (name))
            for (int i = 0; i < table->numPlugins(); ++i)
                names.add (catalogue->pluginName (table->pluginIndexInDatabase (i)));
        return names;
    }

    // Every failed account request is told once, in an error box or on the sign-in page. After
    // such a failure the product list never claims anything as owned, and no demo is offered. A
    // later refresh brings back what was missing.
    SANDOLO_DISPLAY_TEST_F (LayoutStack, FailedRequestsNeverShowAnEmptyAccountOrOwnedDemosAndRefreshRecovers)
    {
        TestSupport::ScopedEnv homeEnv ("HOME", home.get().getFullPathName()); // the avatar's folder
        TestSupport::StandInOpener opener;
        AccountSandbox sandbox;
        const auto trace = home / "messages.txt";
        // Set before the layout is built, so every message it handles is written as one line of
        // this file.
        TestSupport::ScopedEnv traceEnv ("SANDOLO_TRACE_MESSAGES", trace.getFullPathName());
        auto* accessor = tesk::lumisto::authorizer::TeskIdAccessor::getInstance();
        layout = std::make_unique<MainLayoutComponent>();
        auto* catalogue = ZylHubDatabase::getInstance();
        auto& welcome = Access::welcome (*layout);

        // The layout notes each message before handling it, in the same call: once a refresh's
        // end is noted, what it changed on the pages is there.
        const auto refreshesEnded = [&]
        {
            // Counts the lines of handled refresh ends; each call reads the whole file afresh.
            int count = 0;
            for (const auto& line : juce::StringArray::fromLines (trace.loadFileAsString()))
                count += line.startsWith ("databaseupdate") ? 1 : 0;
            return count;
        };
        const auto refreshAndWait = [&]
        {
            // The count taken before sending makes the wait end on this refresh's end, not on one
            // that had already ended.
            const auto before = refreshesEnded();
            send (ActionMessage::Kind::refresh);
            return pumpUntil ([&] { return refreshesEnded() > before; }, slowWorkMs);
        };
        // The products the sandbox's default account owns, in list order.
        const auto ownedByDemo =
            juce::StringArray ({ "TESK Corvina", "TESK Dunelight", "TESK Embra", "TESK Wrenna" });
        const auto unreadText =
            juce::String ("Your products could not be read. Choose Refresh to try again.");

        ASSERT_TRUE (pumpUntil ([&] { return WelcomeAccess::login (welcome).isVisible(); }, slowWorkMs));
        const auto codeOfABrowserSignIn = [&]
        {
            const juce::URL redirect (sandbox.browserSignIn (accessor->getAuthEndpointURL()));
            return redirect.getParameterValues()[redirect.getParameterNames().indexOf ("code")];
        };
        const auto productListOnTop = [&]
        { return stackNames() == juce::StringArray (ZylHubPageNameStart, ZylHubPageNameProductList); };
        const auto expectOneError = [&] (const char* text)
        {
            const auto alerts = alertsTitled ("Error");
            ASSERT_EQ (alerts.size(), 1);
            EXPECT_EQ (alerts[0]->getDescription(), "Error. " + juce::String (text));
            dismissAlerts();
        };
        // Builds row 0 fresh and owns it here; with no row component the title is empty.
        const auto placeholderTitle = [&]
        {
            std::unique_ptr<juce::Component> row (
                productList (*layout).refreshComponentForRow (0, false, nullptr));
            return row != nullptr ? row->getTitle() : juce::String();
        };

        // Failed token requests of every kind: the sign-in page says what happened (the token
        // is blamed only when the code was refused) and the button is ready.
        for (const auto& [refusal, told] :
             { std::pair<const char*, const char*>{ R"([{"status": 400}])",
                                                    "No valid token found. Please try login again." },
               std::pair<const char*, const char*>{
                   R"([{"status": 503}])",
                   "TESK ID is not available at the moment. Please try again later." },
               std::pair<const char*, const char*>{
                   R"([{"body": "not json"}])",
                   "The reply of TESK ID could not be read. Please try again later." } })
        {
            // The message box is hidden before each case, so its being visible afterwards proves
            // this refusal showed it.
            SCOPED_TRACE (refusal);
            WelcomeAccess::message (welcome).setVisible (false);
            // The next token request gets the scripted reply. Status 400 means the code was
            // refused and the token is blamed; 503 means the service is unavailable; an unreadable
            // body means the reply could not be read.
            sandbox.script ("/oauth/token", refusal);
            signIn (codeOfABrowserSignIn());
            EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart));
            EXPECT_TRUE (WelcomeAccess::login (welcome).isVisible());
            EXPECT_TRUE (WelcomeAccess::login (welcome).isEnabled());
            EXPECT_FALSE (WelcomeAccess::busy (welcome).isVisible());
            EXPECT_TRUE (WelcomeAccess::message (welcome).isVisible());
            EXPECT_EQ (WelcomeAccess::message (welcome).getText(), juce::String (told));
        }

        // A good sign-in whose products request fails: the products page, nothing owned claimed,
        // no demo offered (any may be owned), the failure told once.
        sandbox.script ("/api/me/products", R"([{"status": 503, "body": "[]"}])");
        signIn (codeOfABrowserSignIn());
        // Waits for both the product list and the error box, since they can arrive in either
        // order.
        ASSERT_TRUE (
            pumpUntil ([&] { return productListOnTop() && ! alertsTitled ("Error").isEmpty(); }, slowWorkMs));
        settle();
        expectOneError ("TESK ID is not available at the moment. Please try again later.");
        // With ownership unknown, both sections stay empty and the list shows one placeholder row
        // asking for a refresh.
        EXPECT_FALSE (catalogue->isOwnershipKnown());
        EXPECT_TRUE (sectionNames ("plugins").isEmpty());
        EXPECT_TRUE (sectionNames ("demos").isEmpty());
        EXPECT_EQ (productList (*layout).getNumRows(), 1);
        EXPECT_EQ (placeholderTitle(), unreadText);
        EXPECT_EQ (catalogue->getUsername(), "Dana Demo");

        // Refresh is the way out.
        ASSERT_TRUE (refreshAndWait());
        EXPECT_TRUE (alertsTitled ("Error").isEmpty());
        // After the refresh the owned list is complete, and the demos leave out everything the
        // account owns.
        EXPECT_EQ (sectionNames ("plugins"), ownedByDemo);
        for (const auto& name : ownedByDemo)
            EXPECT_FALSE (sectionNames ("demos").contains (name)) << name;
        EXPECT_FALSE (sectionNames ("demos").isEmpty());

        // Later failures keep what was received for this account: the list, its demos, the name.
        struct Failure
        {
            const char* path;
            const char* behaviours;
            const char* told;
        };
        // Each case fails either the products request or the profile request, in its own way: a
        // server status, an unreadable body, or a dropped connection. Each expects the matching
        // text; a 404 maps to "Unknown Error".
        for (const auto& [path, behaviours, told] :
             { Failure{ "/api/me/products", R"([{"status": 503}])",
                        "TESK ID is not available at the moment. Please try again later." },
               Failure{ "/api/me/products", R"([{"body": "[{\"id\""}])",
                        "The reply of TESK ID could not be read. Please try again later." },
               Failure{ "/api/user", R"([{"status": 502, "body": "{}"}])",
                        "TESK ID is not available at the moment. Please try again later." },
               Failure{ "/api/user", R"([{"close": true}])",
                        "The connection to TESK ID was interrupted. Please try again." },
               Failure{ "/api/me/products", R"([{"status": 404}])", "Unknown Error" } })
        {
            SCOPED_TRACE (juce::String (path) + behaviours);
            // Kept so each failure can be shown to leave the demo section as it was.
            const auto demosBefore = sectionNames ("demos");
            sandbox.script (path, behaviours);
            ASSERT_TRUE (refreshAndWait());
            expectOneError (told);
            EXPECT_EQ (sectionNames ("plugins"), ownedByDemo);
            EXPECT_EQ (sectionNames ("demos"), demosBefore);
            EXPECT_EQ (catalogue->getUsername(), "Dana Demo");
            EXPECT_EQ (catalogue->getUsermail(), AccountSandbox::demoEmail);
        }

        // A fresh sign-in whose profile request fails knows nothing of the account yet: no
        // name of the previous one, no owned list, the failure told; Refresh brings them.
        send (ActionMessage::Kind::logout);
        // After sign-out the sign-in page must be ready again before the next code is sent.
        ASSERT_TRUE (pumpUntil ([&] { return WelcomeAccess::login (welcome).isVisible(); }, slowWorkMs));
        sandbox.script ("/api/user", R"([{"status": 503}])");
        signIn (codeOfABrowserSignIn());
        ASSERT_TRUE (
            pumpUntil ([&] { return productListOnTop() && ! alertsTitled ("Error").isEmpty(); }, slowWorkMs));
        settle();
        expectOneError ("TESK ID is not available at the moment. Please try again later.");
        // The previous account's name is not carried over when the new profile could not be read.
        EXPECT_EQ (catalogue->getUsername(), "");
        EXPECT_TRUE (sectionNames ("demos").isEmpty());
        EXPECT_EQ (placeholderTitle(), unreadText);

        // Refresh brings both the name and the owned list.
        ASSERT_TRUE (refreshAndWait());
        EXPECT_TRUE (alertsTitled ("Error").isEmpty());
        EXPECT_EQ (catalogue->getUsername(), "Dana Demo");
        EXPECT_EQ (sectionNames ("plugins"), ownedByDemo);
    }

    TEST_F (LayoutStack, SuccessfulRefreshOnSignInPageFadesInTheProductList)
    {
        start (false);
        backTo (ZylHubPageNameStart);
        waitForWelcomeTimer();
        auto& welcome = Access::welcome (*layout);
        EXPECT_TRUE (WelcomeAccess::busy (welcome).isVisible());

        // A databaseUpdate with no status code is a successful refresh, so the product list fades
        // in over the sign-in page.
        send (ActionMessage::Kind::databaseUpdate);

        EXPECT_EQ (stackNames(), juce::StringArray (ZylHubPageNameStart, ZylHubPageNameProductList));
        EXPECT_FALSE (WelcomeAccess::busy (welcome).isVisible());
        expectSettledTop();
    }

    TEST_F (LayoutStack, LoginOpensTheSignInPageThroughTheDesktopOpener)
    {
        TestSupport::StandInOpener opener;

        // Reachable from the start, so the login message goes on to open the sign-in page.
        start (true);
        send (ActionMessage::Kind::login);

        ASSERT_TRUE (pumpUntil ([&] { return opener.wasCalled(); }));
        // The recorded call is read as the text after its first colon, which is expected to start
        // with the service's authorize address.
        const auto url = opener.calls()[0].fromFirstOccurrenceOf (":", false, false);
        EXPECT_TRUE (url.startsWith (DeploymentSettings::get().accountBaseURL + "oauth/authorize")) << url;
        EXPECT_EQ (stackNames()[0], juce::String (ZylHubPageNameStart));
    }

    SANDOLO_DISPLAY_TEST_F (LayoutStack, SignInPageWorksFromTheKeyboardAndNamesItsControls)
    {
        TestSupport::StandInOpener opener;
        start (false);
        // The layout is put in a window on the desktop so keyboard focus and key presses reach its
        // controls.
        TestSupport::DesktopWindow window (*layout, { 100, 100, 400, 712 });
        backTo (ZylHubPageNameStart);
        waitForWelcomeTimer();
        // Code 2 shows the login controls with no message box, leaving the login button focused.
        send (ActionMessage::Kind::databaseUpdate, "2");

        // The login button is ready for the keyboard, and Tab keeps to the sign-in page although
        // the no-connection page still lies (shifted aside) beside it.
        auto& welcome = Access::welcome (*layout);
        auto& login = WelcomeAccess::login (welcome);
        EXPECT_TRUE (login.hasKeyboardFocus (false));
        // Two Tabs go from login to signup and back, so focus never reaches the no-connection page
        // beside it.
        window.press (juce::KeyPress (juce::KeyPress::tabKey));
        EXPECT_TRUE (WelcomeAccess::signup (welcome).hasKeyboardFocus (false));
        window.press (juce::KeyPress (juce::KeyPress::tabKey));
        EXPECT_TRUE (login.hasKeyboardFocus (false));

        // Return and Space both press it.
        window.press (juce::KeyPress (juce::KeyPress::returnKey));
        // Return and Space each open the sign-in page once, so the recorded calls reach one and
        // then two.
        ASSERT_TRUE (pumpUntil ([&] { return opener.calls().size() == 1; }));
        window.press (juce::KeyPress (juce::KeyPress::spaceKey));
        ASSERT_TRUE (pumpUntil ([&] { return opener.calls().size() == 2; }));

        struct Expected
        {
            juce::Component* control;
            const char* title;
            juce::AccessibilityRole role;
        };
        const Expected table[] = {
            { &login, "Login at TESK ID", juce::AccessibilityRole::button },
            { &WelcomeAccess::signup (welcome), "Don't have a TESK ID? Signup",
              juce::AccessibilityRole::hyperlink },
            { &WelcomeAccess::busy (welcome), "Connecting to your TESK ID account",
              juce::AccessibilityRole::progressBar },
        };
        // Made visible so all three controls are checked while shown.
        WelcomeAccess::busy (welcome).setVisible (true);
        for (const auto& e : table)
        {
            SCOPED_TRACE (e.title);
            auto* handler = e.control->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);
            EXPECT_EQ (handler->getTitle(), e.title);
            EXPECT_EQ (handler->getRole(), e.role);
        }

        // Escape closes a message box, here the failure told on the products page.
        forwardTo (ZylHubPageNameProductList);
        send (ActionMessage::Kind::databaseUpdate, "1");
        auto alerts = alertsTitled ("Error");
        ASSERT_EQ (alerts.size(), 1);
        // The Escape key goes straight to the box's window peer, as a key press in that window
        // would.
        alerts[0]->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        // Waits because the box closes through posted messages, not within handleKeyPress.
        ASSERT_TRUE (pumpUntil ([] { return alertsTitled ("Error").isEmpty(); }));
    }
} // namespace
