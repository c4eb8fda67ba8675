/*
 * Paints the demo section's title row: "Try Demos" in 28-point light grey, in a 28-pixel band
 * ending 4 pixels above the bottom.
 */
#include "QmPluginTitleCellComponent.h"

QmPluginTitleCellComponent::~QmPluginTitleCellComponent() = default;

void QmPluginTitleCellComponent::paint (juce::Graphics& g)
{
    g.setFont (juce::Font (28.0f, juce::Font::plain));
    g.setColour (juce::Colour (200, 200, 200));
    g.drawText (juce::translate ("Try Demos"), 20, getHeight() - 32, getWidth(), 28,
                juce::Justification::topLeft, true);
}
