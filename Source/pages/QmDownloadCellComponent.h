#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One product row of the product list: the product's banner in a rounded card, its name over a
    version line, and on the right one control: a text button ("Download", "Update" or
    "Try Demo"), a small menu button, or a thin progress bar.

    The cell is passive. The product list fills it (the public members below) and decides what it
    shows; the cell draws, lays out and turns clicks into messages on the product list broadcaster
    (ActionMessage): Kind::download from the action button, Kind::humberger from the menu button,
    both naming the row's productId.

    Message thread only.
*/
class QmDownloadCellComponent : public juce::Component, public juce::Button::Listener
{
public:
    /** The six looks of a row. Installed and Downloaded give the same picture. */
    enum DownloadItemState
    {
        Download = 0,
        Update = 1,
        Installed = 2,
        Downloading = 3,
        Downloaded = 4,
        TryDemo = 5
    };

    /** cellBroadcaster is the product list's broadcaster; it must outlive the cell. */
    explicit QmDownloadCellComponent (juce::ActionBroadcaster& cellBroadcaster);
    ~QmDownloadCellComponent() override;

    void paint (juce::Graphics&) override;
    /** The selection mark: a light ring around the card when the row is the list's selected one. */
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Tells onControlFocused that one of the row's controls took the keyboard focus. */
    void focusOfChildComponentChanged (FocusChangeType) override;

    /** The control the row shows (the action button or the menu button), or null while it shows
        the progress bar only. */
    juce::Button* visibleControl();

    /** Marks the row as the list's selected one (drawn by paintOverChildren). */
    void setRowSelected (bool selected);
    bool isRowSelected() const { return rowSelected; }

    /** Shows the controls of one look. The text-button looks recolour the progress bar but leave
        its visibility as it is; the product list hides it when it asks for one of them. */
    void setDownloadButtonState (DownloadItemState state);

    // Written by the product list each time it fills the cell.
    int productIndex = -1;    ///< catalogue index of the product shown
    juce::String productId;   ///< identifier of the product shown, which the row's messages name
    juce::Label nameLabel;    ///< product name
    juce::Label versionLabel; ///< version line
    std::unique_ptr<juce::ProgressBar> progressBar;
    juce::Image bannerImage; ///< the product's banner, or a null image
    /** Gives the banner when the cell is first drawn (then forgotten), so that rows made ready
        off screen hold no decoded picture. */
    std::function<juce::Image()> bannerSource;
    juce::TextButton actionButton;
    juce::ImageButton menuButton;
    juce::Image menuImage;
    double progressValue = 0.0; ///< read by progressBar; values outside 0..1 draw busy stripes
    /** Called when a control of the row takes the keyboard focus (by Tab, by the product list,
        by a screen reader), so that the list selects the row and scrolls it into view. */
    std::function<void (QmDownloadCellComponent&)> onControlFocused;

private:
    juce::ActionBroadcaster& cellBroadcaster;
    bool rowSelected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QmDownloadCellComponent)
};
