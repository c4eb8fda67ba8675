#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ProductPagesModel;
class UninstallerComponent;
class YourProductComponent;
class ZylHubDownloader;

/** The products page: the product list with a small account header above it (the user's avatar
    as a button that opens the account menu, and the user's name, which a click opens it from
    too), covered by a busy overlay
    while the catalogue refreshes.

    The account menu's "Refresh" and "Logout" become the messages "refresh" and "logout" on the
    layout broadcaster. Everything here runs on the message thread.
*/
class YourItemComponent : public juce::Component, public juce::Button::Listener
{
public:
    /** pageBroadcaster is the layout broadcaster (not owned); name is the page's component name. */
    YourItemComponent (juce::ActionBroadcaster* pageBroadcaster, const juce::String& name);

    /** A products page over the given model and download manager (which must outlive the page). */
    YourItemComponent (juce::ActionBroadcaster* pageBroadcaster, const juce::String& name,
                       std::shared_ptr<ProductPagesModel> model, ZylHubDownloader& downloader);
    ~YourItemComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The avatar button opens the account menu; other buttons are ignored. */
    void buttonClicked (juce::Button*) override;

    /** A click on the user's name opens the account menu, as one on the avatar does. */
    void mouseUp (const juce::MouseEvent&) override;

    /** Brings the page up to date after a catalogue refresh: while a refresh is still running only
        the busy overlay is shown; otherwise the overlay is hidden and the list and header rebuilt. */
    void update();

    /** Reads the user's name and avatar from the catalogue into the header and shows it. */
    void updateUser();

    /** Another client's work, as the products page must show it: the product another client
        is installing, updating or removing (its row shows busy; empty for none), and whether
        the receipts should be read again (another client changed what is installed). */
    void showOutsideWork (const juce::String& productBusyElsewhere, bool rereadReceipts);

private:
    friend struct YourItemComponentTestAccess;

    /** The account menu: the user card (item 1, kept alive by `card`), "Refresh" (3) and
        "Logout" (2), the last two disabled while an uninstall runs. */
    juce::PopupMenu createAccountMenu (std::shared_ptr<juce::Component>& card);

    /** Opens the account menu at the avatar button. */
    void showAccountMenu();

    /** Turns the menu's result into "logout" or "refresh" on the layout broadcaster. */
    void accountMenuChosen (int result);

    std::shared_ptr<ProductPagesModel> model;
    std::unique_ptr<YourProductComponent> productList;
    std::unique_ptr<UninstallerComponent> busyOverlay;
    juce::ImageButton userButton;
    juce::Label userNameLabel;
    juce::ActionBroadcaster* pageBroadcaster = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (YourItemComponent)
};
