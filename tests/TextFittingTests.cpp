/*
 * Checks the Japanese interface's fonts and the TextFitting helpers that wrap text to a width or
 * shrink it into a box, then the look-and-feel that applies them to buttons and labels. inkOf
 * draws a string in white on a clear image and measures its ink with inkIn, so two faces can be
 * compared by weight. The wrapping tests sweep many widths over the hub's translated box texts and
 * check each line's width, the line-start and line-end rules, and that no character but break
 * spaces is lost. Tests that need translated text keep a ScopedJapaneseInterface alive for their
 * whole body.
 */
#include <gtest/gtest.h>

#include "JapaneseTestSupport.h"
#include "TextFitting.h"
#include "UiFonts.h"
#include "ZylHubLookAndFeel.h"

using namespace JapaneseTestSupport;

namespace
{
    /** How much a line of text in the font draws. */
    std::int64_t inkOf (const juce::Font& font, const juce::String& text)
    {
        // The last argument clears the image to transparent, so only pixels the text covers count
        // as ink.
        juce::Image image (juce::Image::ARGB, 600, 60, true);
        {
            // The Graphics lives in its own scope so drawing has ended before the image is
            // measured.
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (font);
            g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);
        }
        return inkIn (image, image.getBounds());
    }

    /** The Japanese texts of the hub's boxes. */
    juce::StringArray japaneseTexts()
    {
        // Each text goes through juce::translate, so these are the Japanese strings only while a
        // ScopedJapaneseInterface is in scope.
        return { juce::translate (
                     "We are synchronizing with your account in TESK ID. After the end of the process, "
                     "you will be able to use the products you have already registered!"),
                 juce::translate ("No valid token found. Please try login again."),
                 juce::translate ("Don't have a TESK ID? Signup"),
                 juce::translate ("Newer version of this app is available. Please download and install."),
                 juce::translate (
                     "TESK Sandolo cannot reach TESK ID. Products cannot be downloaded without an "
                     "Internet connection. Please check your connection and start TESK Sandolo "
                     "again.") };
    }
} // namespace

TEST (JapaneseTypeface, BoldTextIsDrawnWithARealBoldFace)
{
    ScopedJapaneseInterface japanese;

    // The framework's own font scan must see both faces of the family.
    const auto styles = juce::Font::findAllTypefaceStyles (UiFonts::japaneseSansSerif);
    EXPECT_TRUE (styles.contains ("Regular")) << styles.joinIntoString (", ");
    EXPECT_TRUE (styles.contains ("Bold")) << styles.joinIntoString (", ");

    // Without a bold face the framework silently draws bold with the regular one.
    const auto title = juce::translate ("Your Items");
    const auto regular = inkOf (juce::Font (28.0f), title);
    const auto bold = inkOf (juce::Font (28.0f, juce::Font::bold), title);
    EXPECT_GT (regular, 0);
    // Bold must draw at least 15% more ink: with regular at 1000, bold must exceed 1150.
    EXPECT_GT ((double)bold, (double)regular * 1.15) << "bold " << bold << ", regular " << regular;
}

TEST (TextFittingLines, JapaneseBreaksBetweenCharactersButNeverBeforeClosingMarks)
{
    ScopedJapaneseInterface japanese;
    const juce::Font font (14.0f);
    // Characters that no line after the first may start with.
    const auto noStart = ja ("、。）」ーっゃゅょッャュョァィ");
    // Opening brackets, which no line may end with.
    const auto noEnd = ja ("（「『");

    for (const auto& text : japaneseTexts())
    {
        // Widths 60, 73, 86 and so on up to 359, 24 in all, so the breaks fall at many different
        // points of each text.
        for (float width = 60.0f; width <= 360.0f; width += 13.0f)
        {
            SCOPED_TRACE (text + " in " + juce::String (width));
            const auto lines = TextFitting::wrapLines (text, font, width);

            // Nothing is lost but the spaces at the breaks.
            EXPECT_EQ (lines.joinIntoString ({}).removeCharacters (" "), text.removeCharacters (" "));

            for (int i = 0; i < lines.size(); ++i)
            {
                const auto& line = lines[i];
                // An empty line ends the whole test, because line[0] and getLastCharacter below
                // need a character.
                ASSERT_TRUE (line.isNotEmpty());
                EXPECT_LE (font.getStringWidthFloat (line), width) << line;
                if (i > 0)
                {
                    // indexOfChar gives -1 for a character not in the set, so a result below zero
                    // means the line starts legally.
                    EXPECT_LT (noStart.indexOfChar (line[0]), 0) << line;
                }
                EXPECT_LT (noEnd.indexOfChar (line.getLastCharacter()), 0) << line;
            }
        }
    }
}

TEST (TextFittingLines, LatinWordsStayWholeUnlessWiderThanALine)
{
    const juce::Font font (14.0f);
    const juce::String text ("No valid token found. Please try login again.");
    // One unit wider than these two words: room for that pair on a line, but not for the whole
    // sentence.
    const auto wordWidth = font.getStringWidthFloat ("token found.");

    const auto lines = TextFitting::wrapLines (text, font, wordWidth + 1.0f);
    ASSERT_GT (lines.size(), 1);
    // Joining with a single space gives back the text, so every break fell on a space and removed
    // exactly one.
    EXPECT_EQ (lines.joinIntoString (" "), text);
    for (const auto& line : lines)
        for (const auto& word : juce::StringArray::fromTokens (line, false))
            EXPECT_TRUE (juce::StringArray::fromTokens (text, false).contains (word)) << line;

    // At 60% of its width a single word cannot fit on any line and has to be split inside itself.
    const auto narrowWidth = font.getStringWidthFloat ("Signup") * 0.6f;
    const auto narrow = TextFitting::wrapLines ("Signup", font, narrowWidth);
    EXPECT_GT (narrow.size(), 1);
    // Joined with nothing, the pieces rebuild the word exactly, so nothing was added at the
    // splits.
    EXPECT_EQ (narrow.joinIntoString ({}), "Signup");
    for (const auto& line : narrow)
        EXPECT_LE (font.getStringWidthFloat (line), narrowWidth) << line;

    // An explicit newline breaks the line even though both words fit in 300.
    EXPECT_EQ (TextFitting::wrapLines ("one\ntwo", font, 300.0f), juce::StringArray ({ "one", "two" }));
}

TEST (TextFittingLines, MixedTextFillsTheFirstLine)
{
    // The framework keeps "あなたのTESK" apart from the rest, which has no space to break at.
    ScopedJapaneseInterface japanese;
    const juce::Font font (14.0f);
    const auto text = japaneseTexts()[0];
    const auto lines = TextFitting::wrapLines (text, font, 350.0f);

    ASSERT_GE (lines.size(), 2);
    EXPECT_TRUE (lines[0].startsWith (ja ("あなたのTESK IDアカウント"))) << lines[0];
    // More than 280 of the 350 units wide.
    EXPECT_GT (font.getStringWidthFloat (lines[0]), 0.8f * 350.0f) << "the first line is filled";
}

TEST (TextFittingFit, ShrinksToTheBoxButNotBelowTheMinimumScale)
{
    const juce::Font font (20.0f);
    const juce::String text ("Don't have a TESK ID? Signup");
    const auto fullWidth = font.getStringWidthFloat (text);

    struct Case
    {
        float width;
        bool fits, shrunk;
    };
    const Case cases[] = {
        { fullWidth + 1.0f, true, false }, // fits as it is
        { fullWidth * 0.85f, true, true }, // fits smaller
        { fullWidth * 0.5f, false, true }, // cannot fit on one line: the smallest size
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        // The box is 20 high, as tall as the font, and the last argument is 1, so the text stays
        // on one line and only a smaller font can make it fit.
        const auto fitted = TextFitting::fit (text, font, c.width, 20.0f, 1);
        EXPECT_EQ (fitted.fits, c.fits);
        EXPECT_EQ (fitted.font.getHeight() < 20.0f, c.shrunk);
        // The floor is 20 times minimumScale, less 0.01 for float rounding; in the half-width case
        // the fit stops there and reports that it does not fit.
        EXPECT_GE (fitted.font.getHeight(), 20.0f * TextFitting::minimumScale - 0.01f);
        if (c.fits)
        {
            EXPECT_EQ (fitted.lines, juce::StringArray (text));
            EXPECT_LE (fitted.font.getStringWidthFloat (text), c.width);
        }
    }

    // A box with room for more lines takes more lines before it takes a smaller font.
    const auto twoLines = TextFitting::fit (text, font, fullWidth * 0.7f, 40.0f);
    // At 70% of the full width a 40-high box holds two lines at the unchanged height of 20.
    EXPECT_TRUE (twoLines.fits);
    EXPECT_EQ (twoLines.lines.size(), 2);
    EXPECT_EQ (twoLines.font.getHeight(), 20.0f);
}

TEST (TextFittingLookAndFeel, ButtonAndLabelTextsShrinkOnlyWhenTooWide)
{
    ScopedJapaneseInterface japanese;
    ZylHubLookAndFeel lookAndFeel;

    // A product row's button: 80 by 30, font 12 while its text fits.
    juce::TextButton button;
    button.setSize (80, 30);
    button.setButtonText ("Update");
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 30).getHeight(), 12.0f);

    button.setButtonText (juce::translate ("Download"));
    const auto shrunk = lookAndFeel.getTextButtonFont (button, 30);
    // The translated text is too wide at 12, so the font shrinks, though never below 12 times
    // minimumScale.
    EXPECT_LT (shrunk.getHeight(), 12.0f);
    EXPECT_GE (shrunk.getHeight(), 12.0f * TextFitting::minimumScale);
    // The room left is 80 minus round(0.6 × height) on each side: at height 10 that is 80 − 2 × 6
    // = 68.
    EXPECT_LE (shrunk.getStringWidthFloat (button.getButtonText()),
               80.0f - 2.0f * (float)juce::roundToInt (shrunk.getHeight() * 0.6f));

    // A label keeps its own font unless its text is wider than its text area.
    juce::Label label;
    label.setFont (juce::Font (15.0f));
    label.setSize (200, 20);
    label.setText ("version 1.2.0 installed", juce::dontSendNotification);
    // The text fits in 200, so the label's own 15 is kept.
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (label).getHeight(), 15.0f);

    label.setSize (300, 20);
    label.setText (juce::translate ("version ") + "1.2.0" + juce::translate (" installed"),
                   juce::dontSendNotification);
    const auto fitted = lookAndFeel.getLabelFont (label);
    EXPECT_LT (fitted.getHeight(), 15.0f);
    // The text area is the label's bounds less its border.
    EXPECT_LE (fitted.getStringWidthFloat (label.getText()),
               (float)label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth());
}
