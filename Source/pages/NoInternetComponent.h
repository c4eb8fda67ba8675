#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The page shown when the account service cannot be reached: an amber page with a title and an
    explanation. It offers no button and no way back; the hub does nothing further until it is
    started again. Message thread. */
class NoInternetComponent : public juce::Component
{
public:
    /** broadcaster is the layout broadcaster, unused; name is the page name. */
    NoInternetComponent (juce::ActionBroadcaster* broadcaster, const juce::String& name);
    ~NoInternetComponent() override = default;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The page's amber background, also the text box's background. */
    static juce::Colour backgroundColour() { return juce::Colour (249, 192, 50); }

    /** The colour of the title and the text. */
    static juce::Colour textColour() { return juce::Colour (20, 20, 20); }

private:
    friend struct NoInternetComponentTestAccess;

    juce::Label titleLabel;
    juce::TextEditor messageEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoInternetComponent)
};
