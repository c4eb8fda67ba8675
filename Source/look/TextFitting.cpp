#include "TextFitting.h"

namespace TextFitting
{
    namespace
    {
        bool isIn (juce::juce_wchar c, const char* utf8Characters)
        {
            return juce::String (juce::CharPointer_UTF8 (utf8Characters)).indexOfChar (c) >= 0;
        }

        /** Characters that must not begin a line: closing punctuation and brackets, small kana,
            iteration marks and the long vowel mark. */
        bool mayNotStartLine (juce::juce_wchar c)
        {
            return isIn (c, ",.!?:;)]}%\xe2\x80\x99\xe2\x80\x9d"
                            "\xe3\x80\x81\xe3\x80\x82\xef\xbc\x8c\xef\xbc\x8e\xe3\x83\xbb\xef\xbc\x9a"
                            "\xef\xbc\x9b\xef\xbc\x9f\xef\xbc\x81\xef\xbc\x89\xe3\x80\x8d\xe3\x80\x8f"
                            "\xe3\x80\x91\xe3\x80\x95\xe3\x80\x89\xe3\x80\x8b\xef\xbd\x9d\xef\xbc\xbd"
                            "\xe3\x83\xbc\xe3\x80\x9c\xe3\x82\x9d\xe3\x82\x9e\xe3\x83\xbd\xe3\x83\xbe"
                            "\xe3\x80\x85\xe3\x81\x81\xe3\x81\x83\xe3\x81\x85\xe3\x81\x87\xe3\x81\x89"
                            "\xe3\x81\xa3\xe3\x82\x83\xe3\x82\x85\xe3\x82\x87\xe3\x82\x8e\xe3\x82\x95"
                            "\xe3\x82\x96\xe3\x82\xa1\xe3\x82\xa3\xe3\x82\xa5\xe3\x82\xa7\xe3\x82\xa9"
                            "\xe3\x83\x83\xe3\x83\xa3\xe3\x83\xa5\xe3\x83\xa7\xe3\x83\xae\xe3\x83\xb5"
                            "\xe3\x83\xb6");
        }

        /** Characters that must not end a line: opening brackets and quotes. */
        bool mayNotEndLine (juce::juce_wchar c)
        {
            return isIn (c, "([{\xe2\x80\x98\xe2\x80\x9c"
                            "\xef\xbc\x88\xe3\x80\x8c\xe3\x80\x8e\xe3\x80\x90\xe3\x80\x94\xe3\x80\x88"
                            "\xe3\x80\x8a\xef\xbd\x9b\xef\xbc\xbb");
        }

        bool isSpace (juce::juce_wchar c)
        {
            return c == ' ' || c == '\t' || c == 0x3000;
        }

        /** Whether a line may break between two neighbouring characters, neither of them white
            space. */
        bool mayBreakBetween (juce::juce_wchar before, juce::juce_wchar after)
        {
            return (isIdeographic (before) || isIdeographic (after)) && ! mayNotStartLine (after) &&
                   ! mayNotEndLine (before);
        }

        /** The text cut into pieces that stay on one line: runs of white space, and the stretches
            between two break opportunities. */
        juce::StringArray segmentsOf (const juce::String& paragraph)
        {
            juce::StringArray segments;
            juce::String current;
            juce::juce_wchar previous = 0;

            for (auto p = paragraph.getCharPointer(); ! p.isEmpty(); ++p)
            {
                const auto c = *p;
                const auto startsNew =
                    current.isNotEmpty() &&
                    (isSpace (c) != isSpace (previous) || (! isSpace (c) && mayBreakBetween (previous, c)));
                if (startsNew)
                {
                    segments.add (current);
                    current.clear();
                }
                current += juce::String::charToString (c);
                previous = c;
            }

            if (current.isNotEmpty())
                segments.add (current);
            return segments;
        }

        float widthOf (const juce::Font& font, const juce::String& text)
        {
            return font.getStringWidthFloat (text);
        }

        /** Sets one paragraph into lines, appending them to `lines`. */
        void wrapParagraph (const juce::String& paragraph, const juce::Font& font, float width,
                            juce::StringArray& lines)
        {
            juce::String line, pendingSpace;

            const auto finishLine = [&]
            {
                lines.add (line);
                line.clear();
                pendingSpace.clear();
            };

            // A piece wider than a whole line is set character by character.
            const auto addCharacters = [&] (const juce::String& piece)
            {
                for (auto p = piece.getCharPointer(); ! p.isEmpty(); ++p)
                {
                    const auto next = line + pendingSpace + juce::String::charToString (*p);
                    if (line.isNotEmpty() && widthOf (font, next) > width)
                    {
                        finishLine();
                        line = juce::String::charToString (*p);
                    }
                    else
                    {
                        line = next;
                        pendingSpace.clear();
                    }
                }
            };

            for (const auto& segment : segmentsOf (paragraph))
            {
                if (isSpace (segment[0]))
                {
                    if (line.isNotEmpty())
                        pendingSpace += segment;
                    continue;
                }

                const auto candidate = line + pendingSpace + segment;
                if (widthOf (font, candidate) <= width)
                {
                    line = candidate;
                    pendingSpace.clear();
                    continue;
                }

                if (line.isNotEmpty())
                    finishLine();

                if (widthOf (font, segment) <= width)
                    line = segment;
                else
                    addCharacters (segment);
            }

            finishLine();
        }
    } // namespace

    bool isIdeographic (juce::juce_wchar c)
    {
        return (c >= 0x2e80 && c <= 0x2fff)       // CJK radicals
               || (c >= 0x3000 && c <= 0x30ff)    // CJK punctuation, hiragana, katakana
               || (c >= 0x31f0 && c <= 0x31ff)    // katakana extensions
               || (c >= 0x3400 && c <= 0x4dbf)    // CJK extension A
               || (c >= 0x4e00 && c <= 0x9fff)    // CJK unified ideographs
               || (c >= 0xac00 && c <= 0xd7af)    // Hangul syllables
               || (c >= 0xf900 && c <= 0xfaff)    // CJK compatibility ideographs
               || (c >= 0xff00 && c <= 0xffef)    // full-width and half-width forms
               || (c >= 0x20000 && c <= 0x3ffff); // CJK extensions B and later
    }

    bool hasIdeographicText (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (isIdeographic (*p))
                return true;
        return false;
    }

    juce::StringArray wrapLines (const juce::String& text, const juce::Font& font, float width)
    {
        juce::StringArray lines;
        for (const auto& paragraph : juce::StringArray::fromLines (text))
            wrapParagraph (paragraph, font, width, lines);
        return lines;
    }

    Fitted fit (const juce::String& text, const juce::Font& font, float width, float height, int maxLines,
                float scaleLimit)
    {
        // Shrink in steps of half a pixel of font height: finer steps cannot be told apart.
        const auto fullHeight = font.getHeight();
        const auto smallest = fullHeight * juce::jlimit (0.0f, 1.0f, scaleLimit);

        Fitted result;
        for (auto size = fullHeight;; size = juce::jmax (smallest, size - 0.5f))
        {
            result.font = font.withHeight (size);
            result.lines = wrapLines (text, result.font, width);
            const auto numLines = result.lines.size();
            result.fits = (maxLines <= 0 || numLines <= maxLines) && (float)numLines * size <= height + 0.01f;

            if (result.fits || size <= smallest)
                return result;
        }
    }

    bool setFittedText (juce::TextEditor& editor, const juce::String& text, const juce::Font& font,
                        int visibleHeight)
    {
        const auto border = editor.getBorder();
        // The editor keeps its left indent on the left and a little space on the right; counting
        // the indent twice keeps these lines narrower than the editor's own wrapping width, so it
        // never breaks them again.
        const auto width = editor.getWidth() - border.getLeftAndRight() - 2 * editor.getLeftIndent();
        const auto height = visibleHeight - border.getTop() - editor.getTopIndent();

        if (width <= 0 || text.isEmpty())
        {
            editor.setFont (font);
            editor.setText (text, false);
            return true;
        }

        const auto fitted = fit (text, font, (float)width, (float)height);
        editor.setFont (fitted.font);
        editor.setText (hasIdeographicText (text) ? fitted.text() : text, false);
        return fitted.fits;
    }

    void fitLabelFont (juce::Label& label, const juce::Font& font)
    {
        const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        if (area.isEmpty())
        {
            label.setFont (font);
            return;
        }

        const auto text = label.getText();
        auto fitted = fit (text, font, (float)area.getWidth(), (float)area.getHeight(), 1).font;
        const auto smallest = font.getHeight() * minimumScale;

        while (fitted.getHeight() - 0.5f >= smallest &&
               ! drawnShapeFits (text, fitted, area, label.getHeight(), label.getJustificationType()))
            fitted = fitted.withHeight (fitted.getHeight() - 0.5f);

        label.setFont (fitted);
    }

    bool drawnShapeFits (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area,
                         int height, juce::Justification justification)
    {
        // Measured by drawing: small sizes are hinted, which can move the shapes a pixel or two
        // away from their outlines.
        const auto margin = juce::roundToInt (font.getHeight());
        juce::Image image (juce::Image::SingleChannel, juce::jmax (1, area.getRight()), height + 2 * margin,
                           true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (font);
            g.drawFittedText (text, area.translated (0, margin), justification, 1, 1.0f);
        }

        for (int y = 0; y < image.getHeight(); ++y)
        {
            if (y >= margin && y < margin + height)
                continue;
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;
        }
        return true;
    }
} // namespace TextFitting
