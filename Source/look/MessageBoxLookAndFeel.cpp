/*
 * Draws message boxes in three layers. First comes a 2-pixel rounded outline, then a rounded
 * background one pixel inside it. Unless the box's type is NoIcon, a filled triangle or circle
 * with its mark cut out goes in the square that iconArea returns. Last, the text layout is drawn
 * to the right of the space the icon reserves. iconArea is static, so the icon's rectangle can be
 * computed without an instance.
 */
#include "MessageBoxLookAndFeel.h"

juce::Rectangle<int> MessageBoxLookAndFeel::iconArea (juce::Rectangle<int> boxBounds)
{
    // With iconSpace 80 and iconMargin 14 this is min(60, height - 28): a 60-pixel square, or
    // smaller when the box is under 88 pixels tall.
    const auto size = juce::jmin (iconSpace - 2 * iconMargin + 8, boxBounds.getHeight() - 2 * iconMargin);
    return { boxBounds.getX() + iconMargin, boxBounds.getY() + iconMargin, size, size };
}

void MessageBoxLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert,
                                          const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    // The text is placed in its own rectangle below rather than in the given area.
    juce::ignoreUnused (textArea);
    constexpr auto cornerSize = 4.0f;

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    // The outer half of the 2-pixel outline falls outside the component. Filling one pixel in
    // leaves its inner half visible, and the clip keeps the icon and text from covering it.
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    auto iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto iconRect = iconArea (bounds).toFloat();
        juce::Path icon;
        char character;
        juce::Colour colour;

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(),
                              iconRect.getBottom(), iconRect.getX(), iconRect.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            // Every type other than warning and info gets the question mark.
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (iconRect);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
        }

        // The mark inside the lower, wider part of the triangle (or the middle of the circle).
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText ({ iconRect.getHeight() * 0.7f, juce::Font::bold },
                              juce::String::charToString ((juce::juce_wchar) (juce::uint8)character),
                              iconRect.getX(), iconRect.getY() + iconRect.getHeight() * 0.15f,
                              iconRect.getWidth(), iconRect.getHeight() * 0.85f, juce::Justification::centred,
                              false);
        // The glyph outlines are appended to the icon's own path. With even-odd winding, where
        // they overlap the shape they are cut out of it, so the mark shows the background.
        glyphs.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        // The text moves right by the full icon space only when an icon was drawn.
        iconSpaceUsed = iconSpace;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts 30 pixels from the top and stops 20 pixels plus one button row above the
    // bottom.
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30,
                                           bounds.getWidth() - iconSpaceUsed,
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}
