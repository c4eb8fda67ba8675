/*
 * Defines the hub's look. The constructor sets the colour scheme, which the overrides read back
 * through findColour, and the overrides draw buttons, editor outlines, progress bars, round image
 * buttons, popup menus and a rounded focus ring. Button and label fonts go through
 * TextFitting::fit, which shrinks a one-line text until it fits the width rather than letting it
 * be cut. Popup items are measured and drawn with the same font from getPopupMenuFont and the same
 * insets, so the measured size matches what is drawn. applyLanguageTypeface and
 * makeKeyboardReachable act on whatever look and feel or control they are given.
 */
#include "ZylHubLookAndFeel.h"

#include "TextFitting.h"
#include "UiFonts.h"
#include "UserLanguage.h"

#include <cmath>

namespace
{
    /** The pages' dark grey: their background and that of the controls drawn on it. */
    const juce::Colour pageColour (0xff282828);

    // Used only by the popup menu drawing below, for the background, a highlighted item, the line
    // under each item, the item text and section headers.
    const juce::Colour popupBackground (0xfff9fafc);
    const juce::Colour popupHighlight (0xffcfcfcf);
    const juce::Colour popupSeparator (0xffcfd0d1);
    const juce::Colour popupText (0xff1b1d20);
    const juce::Colour popupSectionHeader (0xffa0a0a0);

    // Every item that is not a separator is 30 pixels high, and every item asks for at least 148
    // pixels of width, in getIdealPopupMenuItemSize.
    constexpr int popupItemHeight = 30;
    constexpr int popupMinimumWidth = 148;
    constexpr int popupTextInset = 12; // on either side of a menu item's text
} // namespace

// Controls read these colours through findColour, so a control's own colour setting takes
// precedence over them.
ZylHubLookAndFeel::ZylHubLookAndFeel()
{
    setColour (juce::TreeView::selectedItemBackgroundColourId, juce::Colour (0x301111ee));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xffe9465d));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff000000));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    setColour (juce::ComboBox::buttonColourId, juce::Colour (0xffe9465d));
    setColour (juce::TabbedButtonBar::tabOutlineColourId, juce::Colour (0x66000000));
    setColour (juce::TabbedComponent::outlineColourId, juce::Colour (0x66000000));
    setColour (juce::Slider::trackColourId, juce::Colour (0xbbffffff));
    setColour (juce::Slider::thumbColourId, juce::Colour (0xffddddff));
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xeeeeeedd));
    // drawTextEditorOutline draws read-only editors' rectangles in this colour, so those
    // rectangles are invisible unless an editor sets its own.
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    // This colour also draws every editable editor's outline, focused or not, and the focus ring
    // made in createFocusOutlineForComponent.
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffef82af));
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffef82af));
    // The page colour goes to windows, editors, scroll bars, lists and progress bars, so these
    // controls show no edge against the page.
    setColour (juce::ResizableWindow::backgroundColourId, pageColour);
    setColour (juce::TextEditor::backgroundColourId, pageColour);
    setColour (juce::TextEditor::textColourId, juce::Colour (0xffc8c8c8));
    setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffef82af));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xffe9465d));
    setColour (juce::ScrollBar::thumbColourId,
               juce::Colour::greyLevel (0.8f).contrasting().withAlpha (0.13f));
    setColour (juce::ScrollBar::backgroundColourId, pageColour);
    setColour (juce::ScrollBar::trackColourId, pageColour);
    setColour (juce::ListBox::backgroundColourId, pageColour);
    setColour (juce::ProgressBar::backgroundColourId, pageColour);
    setColour (juce::Label::textColourId, juce::Colour (0xffc8c8c8));
    setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xffef82af));
}

ZylHubLookAndFeel::~ZylHubLookAndFeel() = default;

void ZylHubLookAndFeel::applyLanguageTypeface (juce::LookAndFeel& lookAndFeel,
                                               const juce::String& userLanguage)
{
    // For any other language the look and feel's default typeface is left as it is.
    if (UserLanguage::isJapanese (userLanguage))
        lookAndFeel.setDefaultSansSerifTypefaceName (UiFonts::japaneseSansSerif);
}

juce::Font ZylHubLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // The height is 40% of the button's, capped at 20. A 30-pixel button gets 12, and a 60-pixel
    // one gets 20.
    const juce::Font font (juce::jmin (20.0f, (float)buttonHeight * 0.4f), juce::Font::plain);

    // A text too wide for its button (the Japanese "Download" in a product row) is shrunk rather
    // than cut short. The framework leaves at most six tenths of the font height on either side.
    const auto text = button.getButtonText();
    // For a 12-pixel font the margins are 2 × round(7.2) = 14, so a 100-pixel button leaves 86
    // pixels for the text.
    const auto textWidth = button.getWidth() - 2 * juce::roundToInt (font.getHeight() * 0.6f);
    if (text.isEmpty() || textWidth <= 0)
        return font;

    // With the height equal to the font height and one line allowed, only the width decides the
    // size. If even the smallest size overflows, that size is returned anyway.
    return TextFitting::fit (text, font, (float)textWidth, font.getHeight(), 1).font;
}

juce::Font ZylHubLookAndFeel::getLabelFont (juce::Label& label)
{
    // A text wider than its label (Japanese ones, mostly) is shrunk, down to a minimum scale,
    // rather than cut short; the label's height is its own business.
    const auto font = label.getFont();
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto text = label.getText();
    // An empty text or a label with no room inside its border keeps its own font.
    if (text.isEmpty() || area.isEmpty())
        return font;

    // The label's own font height is passed as the box height, so the text may shrink for width
    // only.
    return TextFitting::fit (text, font, (float)area.getWidth(), font.getHeight(), 1).font;
}

void ZylHubLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool isHighlighted,
                                              bool isDown)
{
    // Saturation rises by 1.3 when the button or a child has focus and falls to 0.9 otherwise.
    // Opacity is 0.9 when enabled and 0.5 when disabled.
    auto baseColour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                          .withMultipliedAlpha (button.isEnabled() ? 0.9f : 0.5f);

    // A pressed button shifts further from its base colour than a hovered one, by 0.2 against 0.1.
    if (isHighlighted || isDown)
        baseColour = baseColour.contrasting (isDown ? 0.2f : 0.1f);

    const auto width = (float)button.getWidth() - 1.0f;
    const auto height = (float)button.getHeight() - 1.0f;

    // A button one pixel or less in either direction draws nothing.
    if (width <= 0.0f || height <= 0.0f)
        return;

    // The corner radius is 14/60 of the height. A 30-pixel button has 29 × 14 / 60 ≈ 6.8.
    const auto cornerSize = height * 14.0f / 60.0f;
    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();

    juce::Path outline;
    // A corner on a connected side stays square, so grouped buttons meet flush.
    outline.addRoundedRectangle (0.5f, 0.5f, width, height, cornerSize, cornerSize, ! (left || top),
                                 ! (right || top), ! (left || bottom), ! (right || bottom));

    g.setColour (baseColour);
    g.fillPath (outline);
}

void ZylHubLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height,
                                               juce::TextEditor& editor)
{
    // A disabled editor gets no outline at all.
    if (! editor.isEnabled())
        return;

    if (editor.isReadOnly())
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.drawRect (0, 0, width, height, 1);
        return;
    }

    // Below 5 pixels the inset rectangle would have no size.
    if (width < 5 || height < 5)
        return;

    // The 2-pixel inset keeps the 2-pixel stroke inside the editor.
    const auto cornerSize = (float)(height - 4) * 14.0f / 60.0f;
    juce::Path outline;
    outline.addRoundedRectangle (2.0f, 2.0f, (float)(width - 4), (float)(height - 4), cornerSize, cornerSize,
                                 true, true, true, true);

    g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
    g.strokePath (outline, juce::PathStrokeType (2.0f));
}

void ZylHubLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String& textToShow)
{
    const auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    g.fillAll (background);

    if (progress >= 0.0 && progress < 1.0)
    {
        // The bar spans width - 2. For a 202-pixel bar at progress 0.25 it is 50 pixels, and
        // jlimit clamps it into that span.
        const auto barWidth = juce::jlimit (0.0f, (float)(width - 2), (float)(progress * (width - 2)));
        // With corner size 0 and every side flat, drawGlassLozenge skips both shading passes and
        // uses no highlight indent, so this fills a plain rectangle.
        drawGlassLozenge (g, 1.0f, 1.0f, barWidth, (float)(height - 2), foreground, 0.5f, 0.0f, true, true,
                          true, true);
    }
    else if (width > 0 && height > 0)
    {
        // Outside 0..1 the bar means "busy": diagonal stripes that move with the clock, since the
        // framework repaints such bars continuously.
        const int stripeWidth = height * 2;
        // The offset advances one pixel every 15 ms and wraps at one stripe period. A
        // 20-pixel-high bar has a 40-pixel period that repeats every 600 ms.
        const int position = (int)(juce::Time::getMillisecondCounter() / 15) % stripeWidth;

        juce::Path stripes;

        // Starting at -position shifts the whole pattern. Each parallelogram leans by half a
        // period, so the loop runs one period past the right edge to cover the slant.
        for (auto x = (float)-position; x < (float)(width + stripeWidth); x += (float)stripeWidth)
            stripes.addQuadrilateral (x, 0.0f, x + (float)stripeWidth * 0.5f, 0.0f, x, (float)height,
                                      x - (float)stripeWidth * 0.5f, (float)height);

        // A full-width lozenge is rendered once into an image, then used as a tiled fill at 0.85
        // opacity, so the stripes show the lozenge through them.
        juce::Image stripeImage (juce::Image::ARGB, width, height, true);

        {
            juce::Graphics imageGraphics (stripeImage);
            drawGlassLozenge (imageGraphics, 1.0f, 1.0f, (float)(width - 2), (float)(height - 2), foreground,
                              0.5f, 0.0f, true, true, true, true);
        }

        g.setTiledImageFill (stripeImage, 0, 0, 0.85f);
        g.fillPath (stripes);
    }

    if (textToShow.isNotEmpty())
    {
        // The label's height is 60% of the bar's, in a colour contrasting with both bar colours.
        g.setColour (juce::Colour::contrasting (background, foreground));
        g.setFont ((float)height * 0.6f);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

// The unnamed float parameter is ignored.
void ZylHubLookAndFeel::drawGlassLozenge (juce::Graphics& g, float x, float y, float width, float height,
                                          const juce::Colour& colour, float, float cornerSize,
                                          bool flatOnLeft, bool flatOnRight, bool flatOnTop,
                                          bool flatOnBottom)
{
    // A negative corner size means half the shorter side, which gives fully rounded ends.
    const auto cs = cornerSize < 0.0f ? juce::jmin (width * 0.5f, height * 0.5f) : cornerSize;
    // This is the width of the shaded band at each end. For height 20 and cs 10 it is 15 + 0 = 15,
    // which puts the two extra stops at 1 - 5/15 ≈ 0.67 and 1 - 2.5/15 ≈ 0.83.
    const auto edge = height * 0.75f + (height - cs * 2.0f);
    const auto intEdge = (int)edge;

    juce::Path outline;
    outline.addRoundedRectangle (x, y, width, height, cs, cs, ! (flatOnLeft || flatOnTop),
                                 ! (flatOnRight || flatOnTop), ! (flatOnLeft || flatOnBottom),
                                 ! (flatOnRight || flatOnBottom));

    g.setColour (colour);
    g.fillPath (outline);

    // The gradient is radial, transparent at its centre, edge pixels in from the end, and
    // darkening toward the end itself.
    juce::ColourGradient shading (juce::Colours::transparentBlack, x + edge, y + height * 0.5f,
                                  colour.darker (0.2f), x, y + height * 0.5f, true);
    shading.addColour (juce::jlimit (0.0, 1.0, 1.0 - (cs * 0.5f) / edge), juce::Colours::transparentBlack);
    shading.addColour (juce::jlimit (0.0, 1.0, 1.0 - (cs * 0.25f) / edge),
                       colour.darker (0.2f).withMultipliedAlpha (0.3f));

    // The left end is shaded only when it is rounded, top and bottom included, and the clip limits
    // the shading to the band.
    if (! (flatOnLeft || flatOnTop || flatOnBottom))
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setGradientFill (shading);
        g.reduceClipRegion ((int)x, (int)y, intEdge, (int)height);
        g.fillPath (outline);
    }

    if (! (flatOnRight || flatOnTop || flatOnBottom))
    {
        // The same gradient is mirrored onto the right end by moving its centre and edge.
        shading.point1.setX (x + width - edge);
        shading.point2.setX (x + width);

        juce::Graphics::ScopedSaveState state (g);
        g.setGradientFill (shading);
        g.reduceClipRegion ((int)x + (int)width - intEdge, (int)y, intEdge + 2, (int)height);
        g.fillPath (outline);
    }

    // The highlight band is 40% of the height and starts 0.1 × cs from the top. It is indented by
    // 0.4 × cs only on sides that are rounded.
    const auto leftIndent = (flatOnTop || flatOnLeft) ? 0.0f : cs * 0.4f;
    const auto rightIndent = (flatOnTop || flatOnRight) ? 0.0f : cs * 0.4f;

    juce::Path highlight;
    highlight.addRoundedRectangle (x + leftIndent, y + cs * 0.1f, width - (leftIndent + rightIndent),
                                   height * 0.4f, cs * 0.4f, cs * 0.4f, ! (flatOnLeft || flatOnTop),
                                   ! (flatOnRight || flatOnTop), ! (flatOnLeft || flatOnBottom),
                                   ! (flatOnRight || flatOnBottom));

    g.setColour (colour);
    g.fillPath (highlight);
}

void ZylHubLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY,
                                         int imageW, int imageH, const juce::Colour& overlayColour,
                                         float imageOpacity, juce::ImageButton& button)
{
    // A null or invalid image draws nothing, not even the overlay.
    if (image == nullptr || ! image->isValid())
        return;

    // stretchToFit ignores the image's aspect ratio and fills the given rectangle.
    const auto transform =
        juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
            .getTransformToFit (image->getBounds().toFloat(),
                                juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat());

    juce::Path ellipse;
    // The ellipse fills the rectangle, and both passes are clipped to it, so the image always
    // appears round. Integer halving makes a 31-pixel width give a radius of 15.
    ellipse.addCentredArc ((float)(imageX + imageW / 2), (float)(imageY + imageH / 2), (float)(imageW / 2),
                           (float)(imageH / 2), 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);

    // The image itself is drawn only when the overlay is not opaque. A disabled button draws it at
    // 30% of its opacity.
    if (! overlayColour.isOpaque())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (button.isEnabled() ? imageOpacity : imageOpacity * 0.3f);
        g.reduceClipRegion (ellipse);
        g.drawImageTransformed (*image, transform, false);
    }

    // Passing true fills the image's alpha with the overlay colour. A partly transparent overlay
    // is therefore drawn over the image, and an opaque one replaces it.
    if (! overlayColour.isTransparent())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setColour (overlayColour);
        g.reduceClipRegion (ellipse);
        g.drawImageTransformed (*image, transform, true);
    }
}

void ZylHubLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                            const juce::PopupMenu::Options&)
{
    g.setColour (popupBackground);
    // The options are ignored, and every menu gets a 4-pixel corner radius.
    g.fillRoundedRectangle (0.0f, 0.0f, (float)width, (float)height, 4.0f);
}

void ZylHubLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      bool isHighlighted, const juce::PopupMenu::Item& item,
                                                      const juce::PopupMenu::Options&)
{
    // Separators draw nothing; getIdealPopupMenuItemSize gives them no height.
    if (item.isSeparator)
        return;

    if (isHighlighted)
    {
        g.setColour (popupHighlight.withAlpha (0.4f));
        g.fillRect (area);
    }

    g.setColour (popupSeparator);
    // The line under every item is what separates the items.
    g.drawLine ((float)area.getX(), (float)area.getBottom(), (float)area.getRight(), (float)area.getBottom(),
                1.0f);

    auto textColour = popupText.withAlpha (0.8f);

    if (! item.isEnabled)
        textColour = textColour.withMultipliedAlpha (0.5f);

    g.setColour (textColour);
    g.setFont (getPopupMenuFont());

    // jmax keeps the text width from going negative in items narrower than the two insets.
    const juce::Rectangle<int> textArea (area.getX() + popupTextInset, area.getY(),
                                         juce::jmax (0, area.getWidth() - 2 * popupTextInset),
                                         juce::jmax (0, area.getHeight()));
    // Passing true ends a text that is too long with an ellipsis.
    g.drawText (item.text, textArea, juce::Justification::centredLeft, true);

    if (item.subMenu != nullptr)
    {
        const auto right = (float)area.getRight();
        const auto middle = (float)(area.getY() + area.getHeight() / 2);

        juce::Path chevron;
        // The chevron is 16 pixels tall and points right, between 18 and 10 pixels from the item's
        // right edge.
        chevron.startNewSubPath (right - 18.0f, middle - 8.0f);
        chevron.lineTo (right - 10.0f, middle);
        chevron.lineTo (right - 18.0f, middle + 8.0f);
        g.strokePath (chevron, juce::PathStrokeType (1.0f));
    }
}

void ZylHubLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                    const juce::String& sectionName)
{
    g.setFont (getPopupMenuFont().boldened());
    g.setColour (popupSectionHeader);
    // The header starts 12 pixels in, is 16 pixels narrower than the area, and sits bottom-left in
    // the area's top 80%.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int)((float)area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1, 0.0f);
}

juce::Font ZylHubLookAndFeel::getPopupMenuFont()
{
    // Menu texts are short; squeezing them horizontally looks worse than cutting them, here and
    // everywhere else text is fitted.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    // This same font is used both for measuring and for drawing menu items, so the two agree.
    juce::Font font (13.5f, juce::Font::plain);
    font.setExtraKerningFactor (0.01f);
    font.setTypefaceStyle ("Medium");
    return font;
}

void ZylHubLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                                   int& idealWidth, int& idealHeight)
{
    // Separators keep the minimum width and get zero height.
    idealWidth = popupMinimumWidth;

    if (isSeparator)
    {
        idealHeight = 0;
        return;
    }

    idealHeight = popupItemHeight;

    // Measured in the font the item is drawn in, with the insets it is drawn between: a width
    // measured otherwise cut off texts whose typeface runs narrower than the measuring font's
    // size suggests (the Japanese interface's, for "Download all updates").
    const auto textWidth = (int)std::ceil (getPopupMenuFont().getStringWidthFloat (text));
    // A 150-pixel text asks for 174 pixels. An 80-pixel text would ask for 104, so the minimum of
    // 148 is used instead.
    idealWidth = juce::jmax (popupMinimumWidth, textWidth + 2 * popupTextInset);
}

namespace
{
    /** A rounded ring just outside the focused control, in the focus colour. */
    class FocusRing : public juce::FocusOutline::OutlineWindowProperties
    {
    public:
        explicit FocusRing (juce::Colour ringColour)
            : colour (ringColour)
        {
        }

        juce::Rectangle<int> getOutlineBounds (juce::Component& focused) override
        {
            // The ring is drawn by a sibling of the control, which its parent clips: a control at
            // the parent's edge (the list fills its page's width) gets its ring inside that edge
            // rather than cut off.
            const auto ring = focused.getScreenBounds().expanded (3);
            if (auto* parent = focused.getParentComponent())
                return ring.getIntersection (parent->getScreenBounds());
            return ring;
        }

        void drawOutline (juce::Graphics& g, int width, int height) override
        {
            // Insetting by one pixel keeps the 2-pixel stroke inside the outline window. The
            // corner radius is at most 6, or half the height for thin rings.
            const auto area = juce::Rectangle<float> ((float)width, (float)height).reduced (1.0f);
            g.setColour (colour);
            g.drawRoundedRectangle (area, juce::jmin (6.0f, area.getHeight() * 0.5f), 2.0f);
        }

    private:
        juce::Colour colour;
    };
} // namespace

// Every control gets the same ring, coloured with the focus colour as it is when the outline is
// created.
std::unique_ptr<juce::FocusOutline> ZylHubLookAndFeel::createFocusOutlineForComponent (juce::Component&)
{
    return std::make_unique<juce::FocusOutline> (
        std::make_unique<FocusRing> (findColour (juce::TextEditor::focusedOutlineColourId)));
}

void ZylHubLookAndFeel::makeKeyboardReachable (juce::Component& control)
{
    control.setWantsKeyboardFocus (true);
    control.setHasFocusOutline (true);

    // A click does not give a button keyboard focus, so a button takes focus only by keyboard.
    if (dynamic_cast<juce::Button*> (&control) != nullptr)
        control.setMouseClickGrabsKeyboardFocus (false);
}
