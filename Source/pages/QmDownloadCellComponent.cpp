/*
 * Draws one product row and turns its two buttons into product list messages. The constructor
 * builds the labels, the two buttons and a hidden progress bar that reads progressValue. resized
 * places them around the row's vertical middle, and setDownloadButtonState picks which control
 * shows, which visibleControl and the focus callback then report to the list. paint takes the
 * banner from bannerSource on the first draw only, and paintOverChildren adds the ring that
 * setRowSelected turns on.
 */
#include "QmDownloadCellComponent.h"

#include "ActionMessage.h"

#include "ZylHubLookAndFeel.h"
#include "ZylU_Resources.h"

namespace
{
    // Foreground of the progress bar, set again by every text-button look.
    const juce::Colour progressColour (233, 70, 93);

    /** The menu button's images: the picture as it is, darkened while pressed. */
    void setMenuButtonImages (juce::ImageButton& button, const juce::Image& image)
    {
        // Pressed, the same picture gets a 40% black overlay; the images scale with the button but
        // keep their proportions.
        button.setImages (false, true, true, image, 1.0f, juce::Colours::transparentBlack, image, 1.0f,
                          juce::Colours::transparentBlack, image, 1.0f,
                          juce::Colours::black.withAlpha (0.4f));
    }
} // namespace

QmDownloadCellComponent::QmDownloadCellComponent (juce::ActionBroadcaster& broadcaster)
    : cellBroadcaster (broadcaster)
{
    // Clicks beside the controls go to the list row underneath.
    setInterceptsMouseClicks (false, true);

    nameLabel.setFont (juce::Font (20.0f, juce::Font::bold));
    nameLabel.setColour (juce::Label::textColourId, juce::Colour (230, 230, 230));
    nameLabel.setJustificationType (juce::Justification::bottomLeft);
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);

    versionLabel.setJustificationType (juce::Justification::topLeft);
    versionLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (versionLabel);

    actionButton.setButtonText (juce::translate ("Download"));
    actionButton.addListener (this);
    actionButton.setAlpha (1.0f);
    ZylHubLookAndFeel::makeKeyboardReachable (actionButton);
    addAndMakeVisible (actionButton);

    // ImageCache hands back the cached image for the same memory block, so the cells share one
    // decoded picture.
    menuImage = juce::ImageCache::getFromMemory (Resources::humberger_png, Resources::humberger_pngSize);
    setMenuButtonImages (menuButton, menuImage);
    menuButton.addListener (this);
    menuButton.setAlpha (1.0f);
    ZylHubLookAndFeel::makeKeyboardReachable (menuButton);
    addAndMakeVisible (menuButton);

    // The bar keeps a reference to progressValue; addChildComponent leaves it hidden until the
    // Downloading look shows it.
    progressBar = std::make_unique<juce::ProgressBar> (progressValue);
    progressBar->setPercentageDisplay (false);
    addChildComponent (*progressBar);
}

QmDownloadCellComponent::~QmDownloadCellComponent()
{
    actionButton.removeListener (this);
    menuButton.removeListener (this);
}

void QmDownloadCellComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));

    juce::Path card;
    // The card is inset 6 px on the left and 3 px elsewhere: a 400 × 80 cell gives x 6..397, y
    // 3..77.
    card.addRoundedRectangle (6.0f, 3.0f, (float)(w - 9), (float)(h - 6), 6.0f);
    g.reduceClipRegion (card);

    // bannerSource is called once and then dropped, so from the first paint on the banner lives in
    // bannerImage.
    if (bannerSource != nullptr)
    {
        bannerImage = bannerSource();
        bannerSource = nullptr;
    }

    // A null image has width 0 and falls back to the plain dark card.
    if (bannerImage.getWidth() >= 1)
    {
        // The banner spans the card's width; what does not fit below is cut off.
        const auto scale = (float)w / (float)bannerImage.getWidth();
        // Scaling by width alone keeps the aspect ratio: an 800-wide banner in a 400-wide cell is
        // drawn at half size.
        g.drawImageTransformed (bannerImage, juce::AffineTransform::scale (scale).translated (0.0f, 0.0f));
    }
    else
    {
        g.setColour (juce::Colour (48, 50, 57));
        g.fillPath (card);
    }
}

void QmDownloadCellComponent::paintOverChildren (juce::Graphics& g)
{
    if (! rowSelected)
        return;

    g.setColour (juce::Colours::white.withAlpha (0.7f));
    // The 2 px ring lies one pixel outside the card on every side (5,2 against 6,3), over the
    // children.
    g.drawRoundedRectangle (5.0f, 2.0f, (float)(getWidth() - 7), (float)(getHeight() - 4), 7.0f, 2.0f);
}

void QmDownloadCellComponent::setRowSelected (bool selected)
{
    if (selected != rowSelected)
    {
        rowSelected = selected;
        repaint();
    }
}

juce::Button* QmDownloadCellComponent::visibleControl()
{
    // The action button wins if both were visible; each look of setDownloadButtonState shows at
    // most one of them.
    if (actionButton.isVisible())
        return &actionButton;

    if (menuButton.isVisible())
        return &menuButton;

    return nullptr;
}

void QmDownloadCellComponent::focusOfChildComponentChanged (FocusChangeType)
{
    // Only a button holding the focus itself counts; losing the focus calls nothing.
    if (onControlFocused != nullptr &&
        (actionButton.hasKeyboardFocus (false) || menuButton.hasKeyboardFocus (false)))
        onControlFocused (*this);
}

void QmDownloadCellComponent::resized()
{
    const auto x = 0; // children are placed in the cell's own coordinates
    const auto y = 0;
    const auto w = getWidth();
    const auto h = getHeight();

    // For an 80-high cell the name fills 0..44 with its text at the bottom, the version starts at
    // 44, and both buttons centre on y 40.
    nameLabel.setBounds (x + 14, y, w - 28, h / 2 + 4);
    versionLabel.setBounds (x + 14, y + h / 2 + 4, w - 28, h / 2);
    actionButton.setBounds (x + w - 94, y + h / 2 - 15, 80, 30);
    menuButton.setBounds (x + w - 34, y + h / 2 - 10, 20, 20);

    if (progressBar != nullptr)
        progressBar->setBounds (x + w - 94, y + h / 2 - 3, 80, 6);

    // The version line spans the controls' column too, but its text ends before it: a long line
    // (the Japanese one) is shrunk by the look and feel instead of running under a button.
    const auto controlsLeft = actionButton.getX() - 6;
    const auto border = versionLabel.getBorderSize();
    // BorderSize takes top, left, bottom, right: in a 400-wide cell the label ends at 386 and
    // controlsLeft is 300, so the right border becomes 86.
    versionLabel.setBorderSize ({ border.getTop(), border.getLeft(), border.getBottom(),
                                  juce::jmax (border.getLeft(), versionLabel.getRight() - controlsLeft) });
}

void QmDownloadCellComponent::buttonClicked (juce::Button* button)
{
    if (button == &actionButton)
        ActionMessage::send (cellBroadcaster, ActionMessage::Kind::download, productId);
    else if (button == &menuButton)
        ActionMessage::send (cellBroadcaster, ActionMessage::Kind::humberger, productId);
}

void QmDownloadCellComponent::setDownloadButtonState (DownloadItemState state)
{
    // The control to show comes first: hiding a focused control hands the focus to the row's
    // visible one, which must be there by then.
    auto showButton = [this] (const juce::String& text, juce::Colour buttonColour, juce::Colour textColour)
    {
        actionButton.setVisible (true);
        menuButton.setVisible (false);
        progressBar->setVisible (false);
        actionButton.setButtonText (text);
        actionButton.setColour (juce::TextButton::buttonColourId, buttonColour);
        actionButton.setColour (juce::TextButton::textColourOnId, textColour);
        actionButton.setColour (juce::TextButton::textColourOffId, textColour);
        progressBar->setColour (juce::ProgressBar::foregroundColourId, progressColour);
    };

    switch (state)
    {
        case Download:
            showButton (juce::translate ("Download"), juce::Colours::white, juce::Colours::black);
            break;
        case Update:
            showButton (juce::translate ("Update"), juce::Colours::whitesmoke, juce::Colours::black);
            break;
        case TryDemo:
            showButton (juce::translate ("Try Demo"), juce::Colour (240, 138, 54), juce::Colours::white);
            break;
        case Installed:
        // The menu button is shown before the action button is hidden, for the focus reason above.
        case Downloaded:
            menuButton.setVisible (true);
            actionButton.setVisible (false);
            progressBar->setVisible (false);
            break;
        case Downloading:
            // With only the bar showing, the row has no focusable control and visibleControl
            // returns null.
            menuButton.setVisible (false);
            actionButton.setVisible (false);
            progressBar->setVisible (true);
            break;
    }
}
