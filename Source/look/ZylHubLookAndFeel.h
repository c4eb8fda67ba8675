#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The hub's visual style: dark grey surfaces with light grey text, a raspberry-red accent for
    buttons and progress bars, pink outlines and links, flat rounded buttons, flat progress bars
    (busy stripes for values outside 0..1), image buttons cut to an ellipse and light popup menus.

    The main layout owns one instance and sets it on itself; pages hand the same instance to the
    popup menus they open. The pages' dark grey is one colour here, which the pages paint their
    background with as juce::ResizableWindow::backgroundColourId. Used only on the message thread.
*/
class ZylHubLookAndFeel : public juce::LookAndFeel_V3
{
public:
    ZylHubLookAndFeel();
    ~ZylHubLookAndFeel() override;

    /** Gives a look-and-feel the typeface that draws Japanese when the user's language is
        Japanese; leaves it alone otherwise. */
    static void applyLanguageTypeface (juce::LookAndFeel& lookAndFeel, const juce::String& userLanguage);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    /** The label's own font, shrunk (down to TextFitting::minimumScale) when its text is wider
        than the label. */
    juce::Font getLabelFont (juce::Label&) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                       const juce::PopupMenu::Item&,
                                       const juce::PopupMenu::Options&) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

    /** A ring in the focus colour (the text editors' focused outline colour) around the control
        that has the keyboard focus, for every control that asks for one (setHasFocusOutline). */
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override;

    /** Marks a control as reachable from the keyboard: it takes the focus by Tab, shows the focus
        ring when it has it, and, being a button, does not take the focus from a mouse click (a
        ring after every click would only distract a mouse user). */
    static void makeKeyboardReachable (juce::Component& control);

    /** A lozenge with optional flat sides, edge shading and a top highlight. With a corner size of
        0 and every side flat it is a plain rectangle of the colour; the progress bar draws it so. */
    void drawGlassLozenge (juce::Graphics&, float x, float y, float width, float height,
                           const juce::Colour& colour, float outlineThickness, float cornerSize,
                           bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZylHubLookAndFeel)
};
