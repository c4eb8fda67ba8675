#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The title row of the product list's demo section: the text "Try Demos" near the row's
    bottom, over the list's own background. Message thread only. */
class QmPluginTitleCellComponent : public juce::Component
{
public:
    QmPluginTitleCellComponent() = default;
    ~QmPluginTitleCellComponent() override;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QmPluginTitleCellComponent)
};
