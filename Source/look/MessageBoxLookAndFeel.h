#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the message boxes the hub shows before its window exists (a malformed settings
    file, missing deployment settings): the framework's own, except that the warning, information
    and question icons sit wholly inside the box, with a margin, instead of running off its
    top-left corner. Message thread. */
class MessageBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The space the icon takes at the box's left, and its margin from the box's edges. */
    static constexpr int iconSpace = 80;
    static constexpr int iconMargin = 14;

    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;

    /** Where the icon is drawn in a box of these bounds. */
    static juce::Rectangle<int> iconArea (juce::Rectangle<int> boxBounds);
};
