/*
 * Covers its whole bounds with one translucent black fill and draws nothing else.
 */
#include "ShadowComponent.h"

void ShadowComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour ((juce::uint8)0, 0, 0, (juce::uint8)200));
}
