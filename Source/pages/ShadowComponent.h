#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The translucent dark sheet the main layout slides between two pages: black at alpha 200, so a
    page under a fully faded-in shadow keeps about a fifth of its brightness. Message thread. */
class ShadowComponent : public juce::Component
{
public:
    ShadowComponent() = default;
    ~ShadowComponent() override = default;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShadowComponent)
};
