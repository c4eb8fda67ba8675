#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class UninstallerComponent;

/** A generic list page: a bold title, a menu button beside it, a list of 80-pixel rows on the
    hub's dark background, and a hidden busy overlay covering the whole page. The base has no
    rows; subclasses supply the list model and what the menu button does.

    Message thread only.
*/
class YourComponentBase : public juce::Component, public juce::ListBoxModel, public juce::Button::Listener
{
public:
    /** pageBroadcaster is the layout broadcaster; not owned. */
    explicit YourComponentBase (juce::ActionBroadcaster* pageBroadcaster);
    ~YourComponentBase() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Brings the page up to date after a catalogue refresh; nothing in the base. */
    virtual void update();

    void buttonClicked (juce::Button*) override;

    int getNumRows() override;

    /** Fills every row with the page's background and marks the selected row with a light
        ring (the arrow keys move the selection). */
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height,
                           bool rowIsSelected) override;

    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;

protected:
    int selectedIndex = -1; ///< catalogue index of the product whose uninstall was requested last
    juce::Label titleLabel;
    std::unique_ptr<juce::ListBox> listBox;
    juce::ImageButton menuButton;
    juce::Image menuImage;
    juce::ActionBroadcaster* pageBroadcaster = nullptr;
    std::unique_ptr<UninstallerComponent> busyOverlay;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (YourComponentBase)
};
