#include "UninstallerComponent.h"

UninstallerComponent::UninstallerComponent()
{
    progressBar = std::make_unique<juce::ProgressBar> (progressValue);
    addChildComponent (*progressBar);
}

UninstallerComponent::~UninstallerComponent() = default;

void UninstallerComponent::visibilityChanged()
{
    // The framework's bar animates on a timer for as long as it is itself visible: keep it hidden
    // with the overlay, so a hidden overlay costs nothing.
    progressBar->setVisible (isVisible());
}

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
