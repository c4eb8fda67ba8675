#include "UninstallerComponent.h"

UninstallerComponent::UninstallerComponent()
{
    progressBar = std::make_unique<juce::ProgressBar> (progressValue);
    addChildComponent (*progressBar);

    // Shown, the overlay holds the keyboard focus, so that a screen reader says what it is doing.
    setWantsKeyboardFocus (true);
    setActivity (juce::translate ("Working"));
}

void UninstallerComponent::setActivity (const juce::String& text)
{
    activity = text;
    setTitle (text);
    progressBar->setTitle (text);
    repaint();
}

UninstallerComponent::~UninstallerComponent() = default;

void UninstallerComponent::visibilityChanged()
{
    // The framework's bar animates on a timer for as long as it is itself visible: keep it hidden
    // with the overlay, so a hidden overlay costs nothing.
    progressBar->setVisible (isVisible());

    // The overlay keeps the keyboard away from what it covers, as it keeps the mouse: the controls
    // beneath it (added before it) cannot be reached by Tab or pressed with Return while it shows.
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    const bool covering = isVisible();
    const bool focusWasBeneath = covering && parent->hasKeyboardFocus (true) && ! hasKeyboardFocus (true);
    const bool focusWasHere = ! covering && hasKeyboardFocus (true);

    for (auto* sibling : parent->getChildren())
        if (sibling != this)
            sibling->setEnabled (! covering);

    if (focusWasBeneath && isShowing())
    {
        grabKeyboardFocus();
    }
    else if (focusWasHere)
    {
        parent->grabKeyboardFocus();
    }
}

std::unique_ptr<juce::AccessibilityHandler> UninstallerComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

void UninstallerComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.73f));

    // The text stands just above the bar, in the width the bar takes.
    const auto bar = progressBar->getBounds();
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (16.0f));
    g.drawFittedText (activity, bar.getX(), bar.getY() - 52, bar.getWidth(), 44,
                      juce::Justification::centredBottom, 2);
}

void UninstallerComponent::resized()
{
    const auto bounds = getLocalBounds();
    progressBar->setBounds (bounds.getX() + 20, bounds.getY() + bounds.getHeight() / 2 - 4,
                            bounds.getWidth() - 40, 8);
}
