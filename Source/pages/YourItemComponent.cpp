#include "YourItemComponent.h"

#include "ActionMessage.h"
#include "MachineSettings.h"
#include "MenuLauncher.h"
#include "ThreadChecks.h"
#include "UninstallerComponent.h"
#include "UserInfoComponent.h"
#include "YourProductComponent.h"
#include "ZylHubLookAndFeel.h"
#include "ZylHubDownloader.h"

namespace
{
    enum AccountMenuItem
    {
        userCardItem = 1,
        logoutItem = 2,
        refreshItem = 3
    };
} // namespace

YourItemComponent::YourItemComponent (juce::ActionBroadcaster* broadcaster, const juce::String& name)
    : YourItemComponent (broadcaster, name, ProductPagesModel::forwardingTo(),
                         *ZylHubDownloader::getInstance())
{
}

YourItemComponent::YourItemComponent (juce::ActionBroadcaster* broadcaster, const juce::String& name,
                                      std::shared_ptr<ProductPagesModel> modelToUse,
                                      ZylHubDownloader& downloader)
    : model (std::move (modelToUse))
    , pageBroadcaster (broadcaster)
{
    setName (name);

    // Its background fills it, so whatever lies under it is not drawn at all.
    setOpaque (true);

    productList = std::make_unique<YourProductComponent> (broadcaster, model, downloader);
    addAndMakeVisible (*productList);

    busyOverlay = std::make_unique<UninstallerComponent>();

    userButton.addListener (this);
    userButton.setTitle (juce::translate ("Account"));
    ZylHubLookAndFeel::makeKeyboardReachable (userButton);
    addChildComponent (userButton);
    addChildComponent (userNameLabel);

    // The name belongs to the account button: a click on it opens the same menu.
    userNameLabel.addMouseListener (this, false);
    userNameLabel.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // Added last so that it lies above the list and the header.
    addChildComponent (*busyOverlay);
}

YourItemComponent::~YourItemComponent()
{
    userNameLabel.removeMouseListener (this);
    userButton.removeListener (this);
}

void YourItemComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void YourItemComponent::resized()
{
    // Children are placed in local coordinates: the page itself moves while pages slide.
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX();
    const auto y = bounds.getY();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    userButton.setBounds (x + 20, y + 10, 20, 20);
    const auto buttonWidth = userButton.getWidth();
    userNameLabel.setBounds (x + buttonWidth + 25, y + 10, w - x - buttonWidth - 165, 20);
    productList->setBounds (x, y + 20, w, h - 20);
    busyOverlay->setBounds (x, y, w, h);
}

void YourItemComponent::update()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (model->isUpdating())
    {
        busyOverlay->setActivity (juce::translate ("Refreshing your products"));
        busyOverlay->setVisible (true);
        return;
    }

    busyOverlay->setVisible (false);
    productList->update();
    updateUser();
}

void YourItemComponent::showOutsideWork (const juce::String& productBusyElsewhere, bool rereadReceipts)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    productList->setProductBusyElsewhere (productBusyElsewhere);
    if (rereadReceipts)
        productList->rereadInstalledState();
}

void YourItemComponent::updateUser()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    const auto email = model->usermail(); // read with the rest of the profile; the header shows no e-mail
    juce::ignoreUnused (email);
    const auto name = model->username();
    const auto avatar = model->useravatar();

    userButton.setImages (false, true, true, avatar, 1.0f, juce::Colours::transparentBlack, avatar, 1.0f,
                          juce::Colours::transparentBlack, avatar, 1.0f, juce::Colours::transparentBlack,
                          0.0f);
    userButton.setVisible (true);

    userNameLabel.setText (juce::String::fromUTF8 (name.c_str()), juce::dontSendNotification);
    userNameLabel.setVisible (true);
}

void YourItemComponent::buttonClicked (juce::Button* button)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (button == &userButton)
        showAccountMenu();
}

void YourItemComponent::mouseUp (const juce::MouseEvent& e)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (e.eventComponent == &userNameLabel && e.mouseWasClicked() && e.mods.isLeftButtonDown() &&
        userNameLabel.isEnabled())
        showAccountMenu();
}

void YourItemComponent::showAccountMenu()
{
    std::shared_ptr<juce::Component> card;
    auto menu = createAccountMenu (card);

    // The card must outlive the menu window; the menu's callback, which the framework releases
    // only after the window is gone, keeps it.
    MenuLauncher::showAt (menu, userButton,
                          [page = juce::Component::SafePointer<YourItemComponent> (this), card] (int result)
                          {
                              card->setLookAndFeel (nullptr);

                              if (page != nullptr)
                                  page->accountMenuChosen (result);
                          });
}

juce::PopupMenu YourItemComponent::createAccountMenu (std::shared_ptr<juce::Component>& card)
{
    const auto email = model->usermail();
    const auto name = model->username();
    const auto avatar = model->useravatar();

    // Neither a refresh nor a sign-out may start under a running removal.
    const bool enabled = ! productList->isThreadRunning();

    card = std::make_shared<UserInfoComponent> (name, email, avatar);
    card->setLookAndFeel (&getLookAndFeel());

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addCustomItem (userCardItem, *card, 250, 75, false, nullptr, {});
    menu.addSeparator();
    menu.addItem (refreshItem, juce::translate ("Refresh"), enabled, false);
    menu.addSeparator();
    // An administrator may keep every user of the computer signed in (allow-sign-out = no).
    menu.addItem (logoutItem, juce::translate ("Logout"), enabled && MachineSettings::get().allowSignOut,
                  false);
    return menu;
}

void YourItemComponent::accountMenuChosen (int result)
{
    if (pageBroadcaster == nullptr)
        return;

    if (result == logoutItem)
        ActionMessage::send (*pageBroadcaster, ActionMessage::Kind::logout);
    else if (result == refreshItem)
        ActionMessage::send (*pageBroadcaster, ActionMessage::Kind::refresh);
}
