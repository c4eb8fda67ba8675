/*
 * Tests the account header of the product list page: the avatar button and user name above the
 * list, the account menu, the user card and the busy overlay. Two access structs reach the
 * children and menu hooks that the tests inspect. A fake model supplies one installed product and
 * a user, and holds its removal until the test releases it. The fixture points HOME at a temporary
 * folder and gives the page a 400 by 712 size. The display tests open a real window and drive it
 * with clicks and key presses, checking menu opening, Tab order, focus rings and accessible
 * titles.
 */
#include <gtest/gtest.h>

#include "CAuth.h"
#include "InstalledPackageBase.h"
#include "JapaneseTestSupport.h"
#include "TestSupport.h"
#include "UninstallerComponent.h"
#include "UserInfoComponent.h"
#include "YourItemComponent.h"
#include "YourProductComponent.h"
#include "ZylHubLookAndFeel.h"
#include "ZylHubDownloader.h"

#include <optional>
#include <unistd.h>

struct YourItemComponentTestAccess
{
    static YourProductComponent& list (YourItemComponent& p) { return *p.productList; }
    static UninstallerComponent& overlay (YourItemComponent& p) { return *p.busyOverlay; }
    static juce::ImageButton& userButton (YourItemComponent& p) { return p.userButton; }
    static juce::Label& userName (YourItemComponent& p) { return p.userNameLabel; }

    // The card is handed back through the out parameter, so a test can check that it is a
    // UserInfoComponent.
    static juce::PopupMenu menu (YourItemComponent& p, std::shared_ptr<juce::Component>& card)
    {
        return p.createAccountMenu (card);
    }

    static void choose (YourItemComponent& p, int result) { p.accountMenuChosen (result); }
};

struct UserInfoComponentTestAccess
{
    static juce::Label& name (UserInfoComponent& c) { return c.nameLabel; }
    static juce::Label& email (UserInfoComponent& c) { return c.emailLabel; }
};

namespace
{
    using Access = YourItemComponentTestAccess;

    // A record that always counts as installed and whose checks do nothing, so nothing reads the
    // disk; mInstalled is set directly instead of through CheckVersion.
    struct InstalledRecord : InstalledPackageBase
    {
        InstalledRecord() { mInstalled = true; }
        void CheckVersion() override {}
        juce::String setPackageDir (const juce::String&) override { return {}; }
        bool existsPackage() override { return true; }
        void CheckFilesAndDirectories() override {}
        void CheckOtherFilesAndDirectories() override {}
    };

    /** A catalogue with one installed owned product and a user; its removal waits for the test. */
    class FakeModel : public ProductPagesModel
    {
    public:
        // Only "plugins" holds a product, at index 0; every other section is present but empty
        // rather than absent.
        std::optional<std::vector<int>> section (const std::string& name) override
        {
            return name == "plugins" ? std::vector<int>{ 0 } : std::vector<int>();
        }
        std::string pluginName (int) override { return "TESK Corvina"; }
        int pluginStatus (int) override { return 0; }
        juce::Colour pluginTextColor (int) override { return juce::Colours::white; }
        juce::Image pluginBackground (int, int) override { return {}; }
        InstalledPackageBase* installedItem (int index) override { return index == 0 ? &record : nullptr; }
        std::string productId (int) override { return "Corvina"; }
        std::string downloadItemInfo (int, const juce::String&) override { return {}; }
        void updateBlock (int, std::function<void()>) override {}
        void update() override {}
        bool isRefreshRunning() override { return false; }
        bool isUpdating() override { return updating; }
        std::string username() override { return name; }
        std::string usermail() override { return "ada@example.com"; }
        juce::Image useravatar() override { return avatar; }
        std::unique_ptr<CAuth> requestAdministratorRights() override { return std::make_unique<CAuth>(); }
        // Only the name that pluginName returns gets a record; any other product gives nullptr.
        std::unique_ptr<InstalledPackageBase> recordForRemoval (const std::string& product) override
        {
            return product == "TESK Corvina" ? std::make_unique<InstalledRecord>() : nullptr;
        }
        // Holds the removal thread until the test signals releaseRemoval, or for at most 10
        // seconds, so the page can be inspected while a removal runs.
        void removePackage (InstalledPackageBase&, CAuth*) override { releaseRemoval.wait (10000); }

        InstalledRecord record;
        bool updating = false;
        std::string name = "Ada Example";
        juce::Image avatar;
        juce::WaitableEvent releaseRemoval;
    };

    using TestSupport::MessageRecorder;

    /** Whether an executable program of this name is on PATH. */
    bool isOnPath (const juce::String& program)
    {
        // PATH is split at colons and empty entries are skipped; the first folder holding an
        // executable file of that name gives true.
        for (const auto& dir :
             juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            if (dir.isNotEmpty() &&
                ::access (juce::File (dir).getChildFile (program).getFullPathName().toRawUTF8(), X_OK) == 0)
                return true;
        return false;
    }

    struct AccountHeaderFixture : ::testing::Test
    {
        AccountHeaderFixture() { page.setBounds (0, 0, 400, 712); }

        TestSupport::TemporaryDir home;
        // Declared after home, because members are built in order and the folder must exist before
        // HOME points at it.
        TestSupport::ScopedEnv homeEnv{ "HOME", home.get().getFullPathName() };
        std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
        // Every catalogue lookup answers empty text or false, whatever the product.
        ZylHubDownloader downloader{ ZylHubDownloader::CatalogueLookup{
            [] (const std::string&) { return std::string(); },
            [] (const std::string&) { return std::string(); }, [] (const std::string&) { return false; } } };
        juce::ActionBroadcaster layoutBroadcaster;
        // Declared last, so the broadcaster, model and downloader it is built from already exist.
        YourItemComponent page{ &layoutBroadcaster, "ZylHubPageNameProductList", model, downloader };
    };
} // namespace

TEST_F (AccountHeaderFixture, UpdateDuringARefreshShowsOnlyTheOverlay)
{
    EXPECT_EQ (page.getName(), "ZylHubPageNameProductList");
    EXPECT_FALSE (Access::userButton (page).isVisible());
    EXPECT_FALSE (Access::overlay (page).isVisible());

    // Before the first update neither the header nor the overlay shows. While the model reports
    // updating, update shows only the overlay.
    model->updating = true;
    page.update();
    EXPECT_TRUE (Access::overlay (page).isVisible());
    EXPECT_FALSE (Access::userButton (page).isVisible()) << "the header is left alone";
    EXPECT_FALSE (Access::userName (page).isVisible());

    model->updating = false;
    page.update();
    EXPECT_FALSE (Access::overlay (page).isVisible());
    EXPECT_TRUE (Access::userButton (page).isVisible());
    EXPECT_TRUE (Access::userName (page).isVisible());
    EXPECT_EQ (Access::userName (page).getText(), "Ada Example");

    // The overlay lies above everything else.
    EXPECT_EQ (page.getChildComponent (page.getNumChildComponents() - 1), &Access::overlay (page));
}

TEST_F (AccountHeaderFixture, LayoutPutsTheHeaderAboveTheList)
{
    // For example: the avatar is 20 square at (20, 10); the name is 400 - 45 - 140 = 215 wide; the
    // list starts at y 20 and fills the remaining 712 - 20 = 692; the overlay covers the whole
    // page.
    EXPECT_EQ (Access::userButton (page).getBounds(), juce::Rectangle<int> (20, 10, 20, 20));
    EXPECT_EQ (Access::userName (page).getBounds(), juce::Rectangle<int> (45, 10, 215, 20))
        << "starts 45 from the left, ends 140 before the right edge";
    EXPECT_EQ (Access::list (page).getBounds(), juce::Rectangle<int> (0, 20, 400, 692));
    EXPECT_EQ (Access::overlay (page).getBounds(), juce::Rectangle<int> (0, 0, 400, 712));
}

TEST_F (AccountHeaderFixture, AccountMenuSendsRefreshAndLogoutAndGreysThemOutDuringAnUninstall)
{
    // Builds the menu afresh on each call and records each item's id and whether it can be chosen,
    // so the idle and busy states can be compared.
    auto itemsOf = [this]
    {
        std::shared_ptr<juce::Component> card;
        auto menu = Access::menu (page, card);
        EXPECT_NE (dynamic_cast<UserInfoComponent*> (card.get()), nullptr);

        std::vector<std::pair<int, bool>> items; // id and enabled, separators as (0, false)
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.emplace_back (item.itemID, item.isEnabled && ! item.isSeparator);
        }
        return items;
    };

    using Items = std::vector<std::pair<int, bool>>;
    // Separators appear as id 0. From the messages recorded below, item 1 is the card, 3 sends
    // "refresh" and 2 sends "logout".
    EXPECT_EQ (itemsOf(), (Items{ { 1, true }, { 0, false }, { 3, true }, { 0, false }, { 2, true } }));

    MessageRecorder recorder (layoutBroadcaster);
    // 0 is the result of a dismissed menu; it and the card's 1 send nothing, so exactly two
    // messages arrive.
    for (auto result : { 1, 0, 3, 2 })
        Access::choose (page, result);
    // ActionBroadcaster delivers its messages through the message loop, so the recorder sees them
    // only after the pending ones are dispatched.
    TestSupport::dispatchPendingMessages();
    EXPECT_EQ (recorder.messages, juce::StringArray ({ "refresh", "logout" })) << "the card sends nothing";

    // While the product list's removal runs, "Refresh" and "Logout" are disabled.
    TestSupport::ScopedEnv helperMode ("SANDOLO_PRIVILEGED_HELPER_MODE", "direct");
    auto& list = Access::list (page);
    // The "direct" helper mode set above starts the helper without pkexec, so no password dialog
    // appears; the fake removePackage then keeps the thread running.
    list.requestUninstall ("Corvina");
    ASSERT_TRUE (list.isThreadRunning());
    // Only the card stays enabled while the removal thread runs.
    EXPECT_EQ (itemsOf(), (Items{ { 1, true }, { 0, false }, { 3, false }, { 0, false }, { 2, false } }));

    // Without this signal the thread would sit in removePackage for up to 10 seconds.
    model->releaseRemoval.signal();
    ASSERT_TRUE (list.waitForThreadToExit (10000));
}

TEST (AccountHeaderUserInfo, CardLaysOutTextBesideACircularAvatar)
{
    // A plain red picture, so every pixel the avatar circle paints is red at any scale.
    juce::Image avatar (juce::Image::RGB, 8, 8, true);
    avatar.clear (avatar.getBounds(), juce::Colours::red);
    UserInfoComponent card ("Ada Example", "ada@example.com", avatar);
    card.setBounds (0, 0, 250, 75);

    using Access = UserInfoComponentTestAccess;
    EXPECT_EQ (Access::name (card).getText(), "Ada Example");
    EXPECT_EQ (Access::email (card).getText(), "ada@example.com");
    // The circle ends at x 70 (37.5 + 32.5), so the text starts just right of it at 75, and the
    // two 14-high rows stack: 23 + 14 = 37.
    EXPECT_EQ (Access::name (card).getBounds(), juce::Rectangle<int> (75, 23, 175, 14));
    EXPECT_EQ (Access::email (card).getBounds(), juce::Rectangle<int> (75, 37, 175, 14));

    juce::Image image (juce::Image::ARGB, 250, 75, true);
    {
        juce::Graphics g (image);
        card.paint (g);
    }
    // A circle of radius 32.5 around (37.5, 37.5); nothing is filled around it.
    EXPECT_EQ (image.getPixelAt (37, 37), juce::Colours::red);
    // Pixel (67, 37) lies about 30 from the centre, inside the radius; (72, 37) lies about 35 away
    // and (8, 8) about 41 away, both outside, so they stay transparent.
    EXPECT_EQ (image.getPixelAt (67, 37), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (8, 8).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (72, 37).getAlpha(), 0);
}

TEST (AccountHeaderUserInfo, NameAndEmailAreDrawnWholeInTheirRows)
{
    using JapaneseTestSupport::inkIn;

    // Each label is checked under both the English and the Japanese interface.
    for (const bool japanese : { false, true })
    {
        SCOPED_TRACE (japanese ? "Japanese" : "English");
        std::optional<JapaneseTestSupport::ScopedJapaneseInterface> japaneseInterface;
        if (japanese)
            japaneseInterface.emplace();

        UserInfoComponent card ("Gregory Py", "jpg.gy@example.jp", {});
        card.setBounds (0, 0, 250, 75);

        for (auto* label :
             { &UserInfoComponentTestAccess::name (card), &UserInfoComponentTestAccess::email (card) })
        {
            // Drawn unclipped, 20 pixels down a taller picture: nothing may fall outside its row.
            label->setPaintingIsUnclipped (true);
            // The picture is 40 taller than the label and the label is drawn 20 down, so any ink
            // above row 20 or below 20 + h has spilled out of its row; a 14-high label gives a
            // 54-high picture.
            const auto w = label->getWidth(), h = label->getHeight();
            juce::Image image (juce::Image::ARGB, w, h + 40, true);
            {
                juce::Graphics g (image);
                g.setOrigin ({ 0, 20 });
                label->paintEntireComponent (g, false);
            }
            EXPECT_GT (inkIn (image, { 0, 20, w, h }), 0) << label->getText();
            EXPECT_EQ (inkIn (image, { 0, 0, w, 20 }) + inkIn (image, { 0, 20 + h, w, 20 }), 0)
                << label->getText();
        }
    }
}

TEST (AccountHeaderOverlay, CoversItsAreaWithABusyBar)
{
    UninstallerComponent overlay;
    overlay.setBounds (0, 0, 400, 712);

    // ASSERT stops the test here when the first child is no progress bar, because bar is
    // dereferenced next.
    auto* bar = dynamic_cast<juce::ProgressBar*> (overlay.getChildComponent (0));
    ASSERT_NE (bar, nullptr);
    // The bar is inset 20 on each side (400 - 40 = 360 wide), 8 high, at y (712 - 8) / 2 = 352,
    // the vertical middle.
    EXPECT_EQ (bar->getBounds(), juce::Rectangle<int> (20, 352, 360, 8));
    bool takesClicks = false, childrenTakeClicks = false;
    overlay.getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    // The overlay takes clicks itself, so the controls beneath it cannot be clicked while it
    // shows.
    EXPECT_TRUE (takesClicks);

    juce::Image image (juce::Image::ARGB, 400, 712, true);
    {
        juce::Graphics g (image);
        overlay.paint (g);
    }
    // 0.73 * 255 is 186.15, hence 186 within 1.
    EXPECT_NEAR (image.getPixelAt (5, 5).getAlpha(), 186, 1); // black at alpha 0.73

    // Above the bar it says what is happening: light text where the bare sheet has none.
    const auto lightPixelsAboveTheBar = [&overlay]
    {
        juce::Image shot (juce::Image::ARGB, 400, 712, true);
        juce::Graphics g (shot);
        overlay.paint (g);
        int count = 0;
        // Counts the bright pixels in the band from y 300 down to the bar's top, across the bar's
        // width from 20 to 380.
        for (int y = 300; y < 352; ++y)
            for (int x = 20; x < 380; ++x)
                count += shot.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        return count;
    };
    overlay.setActivity ({});
    EXPECT_EQ (lightPixelsAboveTheBar(), 0);
    overlay.setActivity ("Uninstalling TESK Corvina");
    EXPECT_GT (lightPixelsAboveTheBar(), 50);
}

SANDOLO_DISPLAY_TEST_F (AccountHeaderFixture, AvatarAndNameOpenTheAccountMenuOnEveryClick)
{
    model->avatar = juce::Image (juce::Image::ARGB, 64, 64, true);
    model->avatar.clear (model->avatar.getBounds(), juce::Colours::teal);
    page.update();
    TestSupport::DesktopWindow window (page, { 100, 100, 400, 712 });

    const auto avatar = Access::userButton (page).getScreenBounds().getCentre();
    const auto name = Access::userName (page).getScreenBounds().getCentre();
    // The name ends at x 45 + 215 = 260, so this point in the header strip lies outside both the
    // avatar and the name.
    const auto besideTheHeader = page.getScreenPosition() + juce::Point<int> (350, 12);
    auto menuOpen = [] { return juce::Component::getCurrentlyModalComponent() != nullptr; };

    // Every way of closing the menu, several times over: the next click on the avatar opens it.
    for (int cycle = 0; cycle < 9; ++cycle)
    {
        SCOPED_TRACE (cycle);
        // The opener alternates with cycle % 2 and the way of closing follows cycle % 3, so the
        // nine cycles cover all six pairs.
        window.click (cycle % 2 == 0 ? avatar : name);
        ASSERT_TRUE (menuOpen());

        if (cycle % 3 == 0)
            window.click (avatar);
        else if (cycle % 3 == 1)
            window.click (besideTheHeader);
        else
            window.press (juce::KeyPress (juce::KeyPress::escapeKey));

        // The test waits for the menu to go rather than checking at once, so each cycle starts
        // with it closed.
        ASSERT_TRUE (TestSupport::DesktopWindow::waitFor ([&] { return ! menuOpen(); }));
    }

    // The keyboard opens it too: Return on the focused avatar.
    Access::userButton (page).grabKeyboardFocus();
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (menuOpen());
    window.press (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (TestSupport::DesktopWindow::waitFor ([&] { return ! menuOpen(); }));

    // The window loses the keyboard focus to another client (here the screen's root window), as a
    // closing menu window or the window manager may leave it: a click on the avatar still opens the
    // menu, and the menu stays open rather than taking the hub for an application in the background.
    if (! isOnPath ("xdotool") || ! isOnPath ("xwininfo"))
        GTEST_SKIP() << "moving the focus to another window needs xdotool and xwininfo (scripts/setup-deps)";
    juce::ChildProcess focusAway;
    // xwininfo finds the root window's id and xdotool gives it the focus; sh is needed for the
    // command substitution and the pipe.
    ASSERT_TRUE (focusAway.start (juce::StringArray (
        { "sh", "-c", "xdotool windowfocus \"$(xwininfo -root | awk '/Window id/ { print $4 }')\"" })));
    ASSERT_TRUE (focusAway.waitForProcessToFinish (30000));
    // The page's window must have lost the focus before the click, or the click would not start
    // from the background state.
    ASSERT_TRUE (TestSupport::DesktopWindow::waitFor ([&] { return ! window.getPeer().isFocused(); }));
    window.click (avatar);
    EXPECT_TRUE (window.getPeer().isFocused());
    // An open menu closes itself whenever it finds the process in the background: once the window
    // holds the focus and the process counts as the foreground one, no later look closes it.
    ASSERT_TRUE (TestSupport::DesktopWindow::waitFor (
        [&] { return juce::Process::isForegroundProcess() && window.getPeer().isFocused(); }));
    EXPECT_TRUE (menuOpen());
    window.press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (TestSupport::DesktopWindow::waitFor ([&] { return ! menuOpen(); }));
}

namespace
{
    /** The pixel of a snapshot of `page` just outside the middle of a control's top edge. */
    juce::Colour pixelAboveControl (juce::Component& page, juce::Component& control)
    {
        // The bounds are mapped from the control's own parent into page coordinates, since the
        // control may sit deeper than a direct child; the pixel is taken 2 above the top edge.
        const auto area = page.getLocalArea (control.getParentComponent(), control.getBounds());
        const auto snapshot = page.createComponentSnapshot (page.getLocalBounds());
        return snapshot.getPixelAt (area.getCentreX(), area.getY() - 2);
    }
} // namespace

SANDOLO_DISPLAY_TEST_F (AccountHeaderFixture, TabFollowsReadingOrderWithAVisibleFocusAndEveryControlIsNamed)
{
    model->record.mVersion = "1.2.0";
    ZylHubLookAndFeel lookAndFeel; // the hub's, as the main layout gives it to every page
    page.setLookAndFeel (&lookAndFeel);
    // Declared after lookAndFeel, so it is destroyed first and the page lets go of the look and
    // feel before that is destroyed.
    const std::unique_ptr<juce::Component, void (*) (juce::Component*)> resetLook (
        &page, [] (juce::Component* c) { c->setLookAndFeel (nullptr); });
    page.update();
    TestSupport::DesktopWindow window (page, { 100, 100, 400, 712 });

    // Reading order: the avatar, the list's menu, the list, then the row's controls.
    Access::userButton (page).grabKeyboardFocus();
    TestSupport::dispatchPendingMessages();
    juce::Array<juce::Component*> order;
    // At most six Tab steps; the loop ends once the focus reaches a control already seen.
    for (int i = 0; i < 6; ++i)
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        if (order.contains (focused))
            break;
        order.add (focused);

        // The focused control is ringed in the focus colour, and the one focused before is not.
        const auto focusColour = lookAndFeel.findColour (juce::TextEditor::focusedOutlineColourId);
        EXPECT_EQ (pixelAboveControl (page, *focused), focusColour) << focused->getTitle();
        if (order.size() > 1)
        {
            auto& before = *order[order.size() - 2];
            EXPECT_NE (pixelAboveControl (page, before), focusColour) << before.getTitle();
        }
        window.press (juce::KeyPress (juce::KeyPress::tabKey));
    }

    juce::StringArray titles;
    for (auto* control : order)
        titles.add (control->getAccessibilityHandler() != nullptr
                        ? control->getAccessibilityHandler()->getTitle()
                        : "(none)");
    // Four titles mean that the fifth Tab wrapped back to the avatar.
    EXPECT_EQ (titles.joinIntoString (" | "), "Account | Your Items menu | Your Items | TESK Corvina menu");

    // Each control's accessible title and role, and the row's, which says product and state.
    auto* cellMenu = order.getLast();
    // The row's component is two parents above its menu button.
    auto* rowComponent = cellMenu->getParentComponent()->getParentComponent();
    struct Expected
    {
        juce::Component* control;
        const char* title;
        juce::AccessibilityRole role;
    };
    const Expected table[] = {
        { &Access::userButton (page), "Account", juce::AccessibilityRole::button },
        { order[1], "Your Items menu", juce::AccessibilityRole::button },
        { cellMenu, "TESK Corvina menu", juce::AccessibilityRole::button },
        { rowComponent, "TESK Corvina, version 1.2.0 installed", juce::AccessibilityRole::listItem },
    };
    for (const auto& e : table)
    {
        SCOPED_TRACE (e.title);
        auto* handler = e.control->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getTitle(), e.title);
        EXPECT_EQ (handler->getRole(), e.role);
    }

    // The busy overlay says what it is doing, and holds the focus while it covers the page.
    model->updating = true;
    // With updating set, update shows the overlay, which takes the focus; the Tab below must not
    // move it to the avatar underneath.
    page.update();
    auto* overlay = Access::overlay (page).getAccessibilityHandler();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getTitle(), "Refreshing your products");
    EXPECT_TRUE (Access::overlay (page).hasKeyboardFocus (false));
    window.press (juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_FALSE (Access::userButton (page).hasKeyboardFocus (false));
}
