/*
 * Builds a list page with a bold title, an icon menu button to the title's right, a list box of
 * 80-pixel rows that uses this object as its model, and a hidden busy overlay over the whole page.
 * The base list has no rows and gives no row components. Its button handler and update do nothing.
 */
#include "YourComponentBase.h"

#include "UninstallerComponent.h"
#include "ZylHubLookAndFeel.h"
#include "ZylU_Resources.h"

YourComponentBase::YourComponentBase (juce::ActionBroadcaster* broadcaster)
    : pageBroadcaster (broadcaster)
{
    titleLabel.setFont (juce::Font (28.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    // Passing this as the model means the row count, row painting and row components come from
    // this class's ListBoxModel overrides.
    listBox = std::make_unique<juce::ListBox> ("Table", this);
    listBox->setRowHeight (80);
    ZylHubLookAndFeel::makeKeyboardReachable (*listBox);
    listBox->updateContent();
    addAndMakeVisible (*listBox);

    menuImage = juce::ImageCache::getFromMemory (Resources::humberger_png, Resources::humberger_pngSize);
    // The same image serves the normal, hover and pressed states; only the pressed state is
    // tinted, with 40% black.
    menuButton.setImages (false, true, true, menuImage, 1.0f, juce::Colours::transparentBlack, menuImage,
                          1.0f, juce::Colours::transparentBlack, menuImage, 1.0f,
                          juce::Colours::black.withAlpha (0.4f));
    menuButton.addListener (this);
    ZylHubLookAndFeel::makeKeyboardReachable (menuButton);
    menuButton.setTitle (juce::translate ("Your Items menu"));
    addAndMakeVisible (menuButton);

    auto& viewport = *listBox->getViewport();
    viewport.setScrollBarThickness (4);
    viewport.getVerticalScrollBar().setAutoHide (false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (220, 220, 220));

    busyOverlay = std::make_unique<UninstallerComponent>();
    // It is added hidden and after the other children, so when shown it lies above them.
    addChildComponent (*busyOverlay);

    setSize (300, 300);
}

YourComponentBase::~YourComponentBase()
{
    menuButton.removeListener (this);
    // The list box asks its model while it goes; it must go before the model does.
    listBox.reset();
}

void YourComponentBase::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void YourComponentBase::resized()
{
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX();
    const auto y = bounds.getY();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    titleLabel.setBounds (x + 15, y + 30, w - 40, 30);
    const auto title = titleLabel.getBounds();

    // The button is centred on the title's middle: a title at y + 30 with height 30 centres at y +
    // 45, so the 20-pixel button starts at y + 35.
    menuButton.setBounds (x + w - 40, title.getY() + title.getHeight() / 2 - 10, 20, 20);
    // There is a 10-pixel gap above and below the list: with y = 0, h = 300 and the title's bottom
    // at 60, the list spans 70 to 290.
    listBox->setBounds (x, title.getBottom() + 10, w, (y + h) - title.getBottom() - 20);
    busyOverlay->setBounds (bounds);
}

void YourComponentBase::update()
{
}

void YourComponentBase::buttonClicked (juce::Button*)
{
}

int YourComponentBase::getNumRows()
{
    return 0;
}

void YourComponentBase::paintListBoxItem (int, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));

    // Rows whose component covers them (the product rows) mark their selection themselves; this
    // mark shows under rows that leave the background free (titles, notes).
    if (rowIsSelected && selectionMarked)
    {
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        // The ring is inset 5 pixels on the left and 2 on the other sides, so it stays clear of
        // the row's edges.
        g.drawRoundedRectangle (5.0f, 2.0f, (float)(width - 7), (float)(height - 4), 7.0f, 2.0f);
    }
}

juce::Component* YourComponentBase::refreshComponentForRow (int, bool, juce::Component* existing)
{
    // The list box hands over the previous component; since none is returned, it must be deleted
    // here or it would leak.
    delete existing;
    return nullptr;
}
