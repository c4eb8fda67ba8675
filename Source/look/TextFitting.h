#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Fits texts into fixed boxes, for languages whose lines may break between characters.

    The framework wraps text only at white space, so a Japanese sentence, which has none, is one
    "word": it is pushed to a line of its own and then cut wherever the box ends, and a cut may
    leave a full stop or a small kana at the start of a line. These helpers break lines the way
    Japanese is set (between any two characters of the script, never before closing punctuation,
    a small kana or the long vowel mark, never after an opening bracket), keep Latin words whole,
    and shrink the font, down to a minimum scale, until the text fits its box.

    wrapLines and fit are pure functions for any thread; the component helpers run on the
    message thread.
*/
namespace TextFitting
{
    /** The smallest fraction of a box's own font size that the hub shrinks a text to. Below it
        Japanese characters become hard to read at the hub's sizes. */
    inline constexpr float minimumScale = 0.72f;

    /** True for a character of the Japanese (or Chinese, Korean) scripts between which a line may
        break: ideographs, kana, CJK punctuation and full-width forms. */
    bool isIdeographic (juce::juce_wchar c);

    /** True when the text holds any character for which isIdeographic is true. */
    bool hasIdeographicText (const juce::String& text);

    /** Splits text into lines no wider than `width` in `font`. Lines break at white space (which
        is dropped at the break), at explicit line feeds, and between characters of the Japanese
        scripts by the rules above; a Latin word is broken between its characters only when it is
        wider than a whole line. */
    juce::StringArray wrapLines (const juce::String& text, const juce::Font& font, float width);

    /** A font and the lines of a text set in it. */
    struct Fitted
    {
        juce::Font font;
        juce::StringArray lines;
        bool fits = false; ///< false when even the smallest font overflows the box

        /** The lines joined with line feeds. */
        juce::String text() const { return lines.joinIntoString ("\n"); }
    };

    /** The largest font, from `font` down to `font` × `scaleLimit`, at which the text, wrapped by
        wrapLines, fits `width` × `height` (each line is the font's height) in at most `maxLines`
        lines (0: no limit). When no size fits, the smallest is returned with fits = false. */
    Fitted fit (const juce::String& text, const juce::Font& font, float width, float height, int maxLines = 0,
                float scaleLimit = minimumScale);

    /** Puts text into a multi-line editor so that it fits the editor's width and the top
        `visibleHeight` pixels of the editor (the rest may be covered): in `font`, or shrunk as
        fit() allows. Japanese text gets its lines from wrapLines, joined with line feeds; other
        text is left to the editor's own wrapping at spaces, which then agrees with wrapLines.
        Returns false when even the smallest font overflows. */
    bool setFittedText (juce::TextEditor& editor, const juce::String& text, const juce::Font& font,
                        int visibleHeight);

    /** Gives a one-line label the largest font, `font` or smaller as fit() allows, in which its
        current text fits inside the label's border, and its drawn shape, descenders included,
        inside the label. Call again when the
        text or the label's size changes. */
    void fitLabelFont (juce::Label& label, const juce::Font& font);

    /** Whether one line of text, drawn in `font` inside `area` with the given justification (as a
        label draws it), stays inside the rows 0 to `height`. Some typefaces (the Japanese one
        among them) draw beyond the height they declare, so the declared height alone is no
        guarantee. */
    bool drawnShapeFits (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area,
                         int height, juce::Justification justification);
} // namespace TextFitting
