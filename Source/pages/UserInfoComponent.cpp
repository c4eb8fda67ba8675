#include "UserInfoComponent.h"

#include "TextFitting.h"

UserInfoComponent::UserInfoComponent (const std::string& name, const std::string& email, juce::Image image)
    : avatar (std::move (image))
{
    nameLabel.setText (juce::String::fromUTF8 (name.c_str()), juce::dontSendNotification);
    emailLabel.setText (juce::String::fromUTF8 (email.c_str()), juce::dontSendNotification);

    for (auto* label : { &nameLabel, &emailLabel })
    {
        label->setColour (juce::Label::textColourId, juce::Colour (51, 51, 51));
        // The rows are only 14 pixels high: the text gets all of it, so that descenders (the
        // e-mail's "g", "p", "@") are not cut off.
        label->setBorderSize (juce::BorderSize<int> (0, 5, 0, 5));
        addAndMakeVisible (*label);
    }
}

UserInfoComponent::~UserInfoComponent() = default;

void UserInfoComponent::paint (juce::Graphics& g)
{
    const auto radius = (float)getHeight() * 0.5f - 5.0f;

    juce::Path circle;
    circle.addCentredArc (radius + 5.0f, radius + 5.0f, radius, radius, 0.0f, 0.0f,
                          juce::MathConstants<float>::twoPi, true);
    g.reduceClipRegion (circle);

    if (avatar.isValid())
        g.drawImage (avatar, juce::Rectangle<float> (5.0f, 5.0f, radius * 2.0f, radius * 2.0f),
                     juce::RectanglePlacement::stretchToFit);
}

void UserInfoComponent::resized()
{
    // Children are placed in local coordinates, wherever the card sits in its menu item.
    const auto bounds = getLocalBounds();
    const auto h = bounds.getHeight();
    const auto textLeft = (int)(((float)h * 0.5f - 5.0f) * 2.0f + 5.0f + 5.0f);
    const auto middle = bounds.getY() + h / 2;
    const auto textWidth = bounds.getX() + bounds.getWidth() - textLeft;

    nameLabel.setBounds (textLeft, middle - 14, textWidth, 14);
    emailLabel.setBounds (textLeft, middle, textWidth, 14);

    for (auto* label : { &nameLabel, &emailLabel })
        TextFitting::fitLabelFont (*label, juce::Font (15.0f));
}
