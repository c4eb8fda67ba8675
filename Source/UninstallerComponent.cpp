/*
 * A dimming overlay that paints translucent black over its whole area and shows an 8-pixel
 * progress bar across its vertical middle, 20 pixels in from each side, driven by progressValue.
 */
#include "UninstallerComponent.h"

UninstallerComponent::UninstallerComponent()
{
    progressBar = std::make_unique<juce::ProgressBar> (progressValue);
    addAndMakeVisible (*progressBar);
}

UninstallerComponent::~UninstallerComponent() = default;

void UninstallerComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.73f));
}

void UninstallerComponent::resized()
{
    const auto bounds = getLocalBounds();
    progressBar->setBounds (bounds.getX() + 20, bounds.getY() + bounds.getHeight() / 2 - 4,
                            bounds.getWidth() - 40, 8);
}
