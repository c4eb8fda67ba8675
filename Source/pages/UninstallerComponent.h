#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The busy overlay: a translucent black sheet with a busy progress bar across its middle and,
    above the bar, the text of what the hub is doing (setActivity). While
    visible it takes every click over the area it covers, so the page beneath cannot be used.
    Covers the product list during an uninstall and the products page during a catalogue refresh.
    Message thread only. */
class UninstallerComponent : public juce::Component
{
public:
    UninstallerComponent();

    /** What the overlay shows above its bar and tells a screen reader it is doing, translated,
        e.g. "Refreshing your products". */
    void setActivity (const juce::String& text);
    ~UninstallerComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    /** The text setActivity gave. */
    juce::String getActivity() const { return activity; }

    /** A group named by the activity, so that a screen reader says what the hub is doing. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    friend struct UninstallerComponentTestAccess;

    double progressValue = 2.0; // above 1: the look and feel draws busy stripes
    juce::String activity;
    std::unique_ptr<juce::ProgressBar> progressBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UninstallerComponent)
};
