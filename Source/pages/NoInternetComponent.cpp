#include "NoInternetComponent.h"

#include "TextFitting.h"

namespace
{
    juce::Font titleFont()
    {
        return juce::Font (28.0f, juce::Font::bold);
    }

    constexpr float messageFontHeight = 14.0f; // the text editor's own default

    juce::String explanation()
    {
        return juce::translate ("TESK Sandolo cannot reach TESK ID. Products cannot be downloaded "
                                "without an Internet connection. Please check your connection "
                                "and start TESK Sandolo again.");
    }
} // namespace

NoInternetComponent::NoInternetComponent (juce::ActionBroadcaster*, const juce::String& name)
{
    setName (name);

    titleLabel.setText (juce::translate ("No Internet Connection"), juce::dontSendNotification);
    titleLabel.setFont (titleFont());
    titleLabel.setColour (juce::Label::textColourId, textColour());
    addAndMakeVisible (titleLabel);

    messageEditor.setMultiLine (true, true);
    messageEditor.setReadOnly (true);
    messageEditor.setWantsKeyboardFocus (false); // a text to read, not a stop for Tab
    messageEditor.setColour (juce::TextEditor::textColourId, textColour());
    messageEditor.setColour (juce::TextEditor::backgroundColourId, backgroundColour());
    messageEditor.setText (explanation(), false);
    addAndMakeVisible (messageEditor);
}

void NoInternetComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour());
}

void NoInternetComponent::resized()
{
    auto area = getLocalBounds();
    titleLabel.setBounds (area.getX() + 20, area.getY() + 50, area.getWidth() - 40, 30);
    messageEditor.setBounds (titleLabel.getX(), titleLabel.getBottom() + 10, titleLabel.getWidth(), 100);

    // The Japanese title is wider than the page at its full size.
    TextFitting::fitLabelFont (titleLabel, titleFont());
    TextFitting::setFittedText (messageEditor, explanation(), juce::Font (messageFontHeight),
                                messageEditor.getHeight());
}
