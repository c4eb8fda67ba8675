#include <gtest/gtest.h>

#include "JapaneseTestSupport.h"
#include "ZylHubLookAndFeel.h"

#include <functional>
#include <optional>

namespace
{
    /** Paints into a transparent ARGB image of the given size. */
    juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        paint (g);
        return image;
    }

    bool isTransparentImage (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;
        return true;
    }

    int maxAlphaInRows (const juce::Image& image, int firstRow, int lastRow)
    {
        int result = 0;
        for (int y = firstRow; y <= lastRow; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                result = juce::jmax (result, (int)image.getPixelAt (x, y).getAlpha());
        return result;
    }

    bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
               std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
               std::abs (actual.getBlue() - expected.getBlue()) <= tolerance &&
               std::abs (actual.getAlpha() - expected.getAlpha()) <= tolerance;
    }

    const juce::Colour accent (0xffe9465d);
    const juce::Colour darkGrey (0xff282828);
    const juce::Colour pink (0xffef82af);
} // namespace

TEST (LookAndFeelTest, TextButtonFontIsFourTenthsOfTheHeightAtMostTwenty)
{
    ZylHubLookAndFeel lnf;
    juce::TextButton button;

    for (auto [buttonHeight, fontHeight] : { std::pair{ 60, 20.0f }, { 30, 12.0f }, { 100, 20.0f } })
    {
        SCOPED_TRACE (buttonHeight);
        const auto font = lnf.getTextButtonFont (button, buttonHeight);
        EXPECT_FLOAT_EQ (font.getHeight(), fontHeight);
        EXPECT_FALSE (font.isBold());
    }
}

TEST (LookAndFeelTest, ButtonBackgroundIsRoundedAndSkippedWhenTooSmall)
{
    ZylHubLookAndFeel lnf;
    juce::TextButton button;

    button.setSize (60, 30);
    const auto normal = paintImage (
        60, 30, [&] (juce::Graphics& g) { lnf.drawButtonBackground (g, button, accent, false, false); });
    EXPECT_GT (normal.getPixelAt (30, 15).getAlpha(), 200);
    EXPECT_EQ (normal.getPixelAt (0, 0).getAlpha(), 0) << "corners are rounded";

    button.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
    const auto connected = paintImage (
        60, 30, [&] (juce::Graphics& g) { lnf.drawButtonBackground (g, button, accent, false, false); });
    EXPECT_GT (connected.getPixelAt (1, 1).getAlpha(), 100) << "a connected corner stays square";

    for (auto [w, h] : { std::pair{ 1, 30 }, { 30, 1 } })
    {
        button.setSize (w, h);
        EXPECT_TRUE (isTransparentImage (paintImage (
            w, h, [&] (juce::Graphics& g) { lnf.drawButtonBackground (g, button, accent, false, false); })));
    }
}

TEST (LookAndFeelTest, ProgressBarFillsInsideRangeAndStripesOutsideIt)
{
    ZylHubLookAndFeel lnf;
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&lnf);

    constexpr int width = 102, height = 10;
    auto draw = [&] (double progress)
    {
        return paintImage (width, height,
                           [&] (juce::Graphics& g)
                           { lnf.drawProgressBar (g, bar, width, height, progress, {}); });
    };

    // Half way: the inner width is 100, so the accent covers x 1..50 and the rest is background.
    const auto half = draw (0.5);
    EXPECT_TRUE (closeTo (half.getPixelAt (25, 5), accent));
    EXPECT_TRUE (closeTo (half.getPixelAt (49, 5), accent));
    EXPECT_TRUE (closeTo (half.getPixelAt (52, 5), darkGrey));
    EXPECT_TRUE (closeTo (half.getPixelAt (90, 5), darkGrey));

    // Exactly 0 is an empty bar (a download that has just begun), not busy stripes.
    const auto empty = draw (0.0);
    for (int x = 5; x < width - 1; x += 8)
        EXPECT_TRUE (closeTo (empty.getPixelAt (x, 5), darkGrey)) << "x " << x;

    // 1 and values outside 0..1 draw busy stripes over the whole bar, not a full bar.
    for (auto progress : { 1.0, 1.1, 2.0, -1.0 })
    {
        SCOPED_TRACE (progress);
        const auto busy = draw (progress);
        int stripe = 0, gap = 0;

        for (int x = 55; x < width - 1; ++x)
        {
            const auto pixel = busy.getPixelAt (x, 5);
            stripe += pixel.getRed() > 150 ? 1 : 0;
            gap += closeTo (pixel, darkGrey) ? 1 : 0;
        }

        EXPECT_GT (stripe, 5) << "stripes reach the right half";
        EXPECT_GT (gap, 5) << "background shows between the stripes";
    }

    bar.setLookAndFeel (nullptr);
}

TEST (LookAndFeelTest, PopupMenuItemSizes)
{
    ZylHubLookAndFeel lnf;
    int width = -1, height = -1;

    lnf.getIdealPopupMenuItemSize ({}, true, 22, width, height);
    EXPECT_EQ (height, 0);

    lnf.getIdealPopupMenuItemSize ("Uninstall", false, 22, width, height);
    EXPECT_EQ (height, 30);
    EXPECT_EQ (width, 148);

    const juce::String longText ("A rather long menu item text that does not fit in the minimum width");
    lnf.getIdealPopupMenuItemSize (longText, false, 22, width, height);
    EXPECT_EQ (height, 30);
    EXPECT_GT (width, 148);
}

TEST (LookAndFeelTest, APopupMenuItemIsWideEnoughForItsTextInEitherLanguage)
{
    // The item's text is drawn in the menu font between insets of 12 on either side; an item
    // narrower than that cuts its text off.
    for (const auto japanese : { false, true })
    {
        std::optional<JapaneseTestSupport::ScopedJapaneseInterface> interface;
        if (japanese)
            interface.emplace();

        ZylHubLookAndFeel lnf;
        ZylHubLookAndFeel::applyLanguageTypeface (lnf, japanese ? "ja" : "en");
        for (const auto& text : { juce::translate ("Download all updates"), juce::translate ("Uninstall"),
                                  JapaneseTestSupport::ja ("\xe3\x81\x99\xe3\x81\xb9\xe3\x81\xa6\xe3\x81\xae"
                                                           "\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97\xe3\x83\x87"
                                                           "\xe3\x83\xbc\xe3\x83\x88") })
        {
            int width = -1, height = -1;
            lnf.getIdealPopupMenuItemSize (text, false, 22, width, height);
            EXPECT_GE ((float)width, lnf.getPopupMenuFont().getStringWidthFloat (text) + 24.0f)
                << text << (japanese ? " (Japanese)" : "");
        }
    }
}

TEST (LookAndFeelTest, PopupMenuItemsDrawTextAtTheirAlphaAndSkipSeparators)
{
    ZylHubLookAndFeel lnf;
    const juce::PopupMenu::Options options;
    const juce::Rectangle<int> area (0, 0, 200, 30);

    auto draw = [&] (const juce::PopupMenu::Item& item, bool highlighted)
    {
        return paintImage (200, 32,
                           [&] (juce::Graphics& g)
                           { lnf.drawPopupMenuItemWithOptions (g, area, highlighted, item, options); });
    };

    juce::PopupMenu::Item item ("Uninstall");
    const auto enabled = draw (item, false);
    item.setEnabled (false);
    const auto disabled = draw (item, false);

    // Solid glyph stems carry the text colour's own alpha: 0.8, halved when disabled.
    EXPECT_NEAR (maxAlphaInRows (enabled, 0, 27), 204, 6);
    EXPECT_NEAR (maxAlphaInRows (disabled, 0, 27), 102, 6);

    // The separator line along the bottom edge, in every item.
    EXPECT_GT (enabled.getPixelAt (150, 30).getAlpha(), 0);

    item.setEnabled (true);
    const auto highlighted = draw (item, true);
    EXPECT_EQ (enabled.getPixelAt (190, 2).getAlpha(), 0);
    EXPECT_TRUE (closeTo (highlighted.getPixelAt (190, 2), juce::Colour (0xffcfcfcf).withAlpha (0.4f), 4));

    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    EXPECT_TRUE (isTransparentImage (draw (separator, true)));
}

TEST (LookAndFeelTest, OnlyEditableTextEditorsShowThePinkOutline)
{
    ZylHubLookAndFeel lnf;
    juce::TextEditor editor;
    editor.setLookAndFeel (&lnf);
    editor.setSize (100, 40);

    auto draw = [&] {
        return paintImage (100, 40,
                           [&] (juce::Graphics& g) { lnf.drawTextEditorOutline (g, 100, 40, editor); });
    };

    editor.setReadOnly (true);
    EXPECT_TRUE (isTransparentImage (draw()));

    editor.setReadOnly (false);
    const auto outlined = draw();
    EXPECT_TRUE (closeTo (outlined.getPixelAt (2, 20), pink, 40)) << "left edge, whether focused or not";
    EXPECT_EQ (outlined.getPixelAt (50, 20).getAlpha(), 0);

    editor.setEnabled (false);
    EXPECT_TRUE (isTransparentImage (draw()));

    editor.setLookAndFeel (nullptr);
}

TEST (LookAndFeelTest, ImageButtonsAreCutToAnEllipse)
{
    ZylHubLookAndFeel lnf;
    juce::ImageButton button;
    juce::Image picture (juce::Image::ARGB, 10, 10, true);
    picture.clear (picture.getBounds(), juce::Colours::red);

    const auto drawn = paintImage (40, 40,
                                   [&] (juce::Graphics& g)
                                   { lnf.drawImageButton (g, &picture, 0, 0, 40, 40, {}, 1.0f, button); });

    EXPECT_TRUE (closeTo (drawn.getPixelAt (20, 20), juce::Colours::red));
    EXPECT_EQ (drawn.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_EQ (drawn.getPixelAt (38, 38).getAlpha(), 0);
}
