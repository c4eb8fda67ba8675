// The message box shown before the hub's window exists (a malformed settings file): its icon is
// drawn whole, inside the box.

#include "MessageBoxLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
    /** The bounds of the pixels in the warning icon's colour (red well above green and blue). */
    juce::Rectangle<int> warningPixels (const juce::Image& image)
    {
        juce::Rectangle<int> found;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getRed() > c.getGreen() + 40 && c.getRed() > c.getBlue() + 40)
                    found =
                        found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });
            }
        return found;
    }
} // namespace

TEST (MessageBoxLook, TheWarningIconSitsWhollyInsideTheBox)
{
    MessageBoxLookAndFeel look;
    juce::AlertWindow alert (
        "TESK Sandolo",
        "The settings file /etc/sandolo/sandolo.conf, line 3: \"bogus\" is not of the form "
        "\"key = value\"",
        juce::MessageBoxIconType::WarningIcon);
    alert.setLookAndFeel (&look);
    alert.addButton ("Quit", 0);
    alert.setSize (420, 180);
    const auto image = alert.createComponentSnapshot (alert.getLocalBounds(), true, 1.0f);

    const auto icon = warningPixels (image);
    ASSERT_FALSE (icon.isEmpty());
    // A margin on the top and left, as on the right of the icon's own space: nothing cut off.
    EXPECT_GE (icon.getX(), MessageBoxLookAndFeel::iconMargin - 2) << icon.toString();
    EXPECT_GE (icon.getY(), MessageBoxLookAndFeel::iconMargin - 2) << icon.toString();
    EXPECT_LE (icon.getRight(), MessageBoxLookAndFeel::iconSpace) << icon.toString();
    EXPECT_GE (icon.getWidth(), 40) << icon.toString();
    alert.setLookAndFeel (nullptr);
}
