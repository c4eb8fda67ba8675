/*
 * Tests the product row cell, the demo title row and the busy overlay. Each test builds its
 * component, drives it through public setters, members or clicks, and checks visibility, colours,
 * bounds, messages sent or painted pixels. Pixel checks draw through paintComponent into an
 * offscreen image and compare colours with closeTo. Click messages are read only after
 * dispatchPendingMessages, because the broadcaster delivers them through the message queue.
 */
#include <gtest/gtest.h>

#include "JapaneseTestSupport.h"
#include "QmDownloadCellComponent.h"
#include "QmPluginTitleCellComponent.h"
#include "TestSupport.h"
#include "UninstallerComponent.h"
#include "ZylHubLookAndFeel.h"

namespace
{
    using TestSupport::MessageRecorder;

    using TestSupport::dispatchPendingMessages;

    // Draws the component and its children into an image of its own size, cleared to transparent
    // by the true argument, so any pixel left unpainted keeps alpha 0; the title-row test depends
    // on that.
    juce::Image paintComponent (juce::Component& component)
    {
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, false);
        return image;
    }

    // Compares red, green and blue only, ignoring alpha, and lets each channel differ by up to the
    // tolerance. For example, (47, 52, 57) against (48, 50, 57) differs by 1, 2 and 0, so it
    // passes.
    bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
               std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
               std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }
} // namespace

TEST (ProductCellTest, EachStateShowsItsControlsAndColours)
{
    using State = QmDownloadCellComponent::DownloadItemState;

    // menu, action and progress give which control each state shows. A null text means the state
    // has no action button, so its label and colours are not checked.
    struct Case
    {
        State state;
        bool menu, action, progress;
        const char* text;
        juce::Colour buttonColour, textColour;
    };

    // A default colour used only to fill cases whose text is null; the loop never compares it.
    const juce::Colour none;
    const Case cases[] = {
        { QmDownloadCellComponent::Download, false, true, false, "Download", juce::Colours::white,
          juce::Colours::black },
        { QmDownloadCellComponent::Update, false, true, false, "Update", juce::Colour (245, 245, 245),
          juce::Colours::black },
        { QmDownloadCellComponent::TryDemo, false, true, false, "Try Demo", juce::Colour (240, 138, 54),
          juce::Colours::white },
        { QmDownloadCellComponent::Installed, true, false, false, nullptr, none, none },
        { QmDownloadCellComponent::Downloaded, true, false, false, nullptr, none, none },
        { QmDownloadCellComponent::Downloading, false, false, true, nullptr, none, none },
    };

    for (const auto& c : cases)
    {
        // Traces the state as a number, so a failure names its case.
        SCOPED_TRACE ((int)c.state);
        juce::ActionBroadcaster broadcaster;
        QmDownloadCellComponent cell (broadcaster);
        // Each state is reached from a transfer as well: a download that failed or was resigned
        // gives its row back its button, with no bar left behind it.
        cell.setDownloadButtonState (QmDownloadCellComponent::Downloading);
        cell.setDownloadButtonState (c.state);

        EXPECT_EQ (cell.menuButton.isVisible(), c.menu);
        EXPECT_EQ (cell.actionButton.isVisible(), c.action);
        EXPECT_EQ (cell.progressBar->isVisible(), c.progress);

        if (c.text != nullptr)
        {
            EXPECT_EQ (cell.actionButton.getButtonText(), c.text);
            EXPECT_EQ (cell.actionButton.findColour (juce::TextButton::buttonColourId), c.buttonColour);
            EXPECT_EQ (cell.actionButton.findColour (juce::TextButton::textColourOnId), c.textColour);
            EXPECT_EQ (cell.actionButton.findColour (juce::TextButton::textColourOffId), c.textColour);
            // The bar's colour is the same for every state that shows a button.
            EXPECT_EQ (cell.progressBar->findColour (juce::ProgressBar::foregroundColourId),
                       juce::Colour (233, 70, 93));
        }
    }
}

TEST (ProductCellTest, ButtonsSendTheirWordWithTheRowsProductIdentifierNotItsLabel)
{
    juce::ActionBroadcaster broadcaster;
    MessageRecorder recorder (broadcaster);
    QmDownloadCellComponent cell (broadcaster);
    cell.nameLabel.setText ("TESK Fjordan", juce::dontSendNotification);
    cell.productId = "Fjordan Strings";

    // Messages are dispatched after each click, so the recorder keeps them in click order. Both
    // carry productId, never the label's "TESK Fjordan".
    cell.actionButton.triggerClick();
    dispatchPendingMessages();
    cell.menuButton.triggerClick();
    dispatchPendingMessages();

    EXPECT_EQ (recorder.messages,
               juce::StringArray ({ "download Fjordan Strings", "humberger Fjordan Strings" }));
}

TEST (ProductCellTest, TheProductNameIsDrawnBoldInBothLanguages)
{
    // The same check runs in English and then in Japanese. The scoped Japanese interface exists
    // only on the second pass and is released when that pass ends.
    for (const bool japanese : { false, true })
    {
        SCOPED_TRACE (japanese ? "ja" : "en");
        std::unique_ptr<JapaneseTestSupport::ScopedJapaneseInterface> language;
        if (japanese)
            language = std::make_unique<JapaneseTestSupport::ScopedJapaneseInterface>();

        ZylHubLookAndFeel lookAndFeel;
        ZylHubLookAndFeel::applyLanguageTypeface (lookAndFeel, japanese ? "ja" : "en");
        juce::ActionBroadcaster broadcaster;
        QmDownloadCellComponent cell (broadcaster);
        cell.setLookAndFeel (&lookAndFeel);
        cell.setBounds (0, 0, 400, 80);
        cell.nameLabel.setText ("TESK Corvina", juce::dontSendNotification);

        // The same text in the regular face of the same font, drawn the same way.
        juce::Label regular;
        regular.setLookAndFeel (&lookAndFeel);
        // The label copies the cell's font, justification, text and bounds, so weight is the only
        // thing that differs between the two drawings.
        regular.setFont (cell.nameLabel.getFont().withStyle (juce::Font::plain));
        regular.setJustificationType (cell.nameLabel.getJustificationType());
        regular.setText (cell.nameLabel.getText(), juce::dontSendNotification);
        regular.setBounds (cell.nameLabel.getLocalBounds());

        const auto ink = [] (juce::Component& c)
        {
            const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
            return JapaneseTestSupport::inkIn (image, image.getBounds());
        };
        const auto bold = ink (cell.nameLabel), plain = ink (regular);
        EXPECT_TRUE (cell.nameLabel.getFont().isBold());
        EXPECT_GT (plain, 0);
        // Bold needs more than 15% more ink than regular: with 1000 plain pixels, bold must exceed
        // 1150.
        EXPECT_GT ((double)bold, 1.15 * (double)plain) << "bold " << bold << ", regular " << plain;

        // Both components drop the look and feel before it is destroyed at the end of the pass,
        // because JUCE objects to deleting a LookAndFeel still in use.
        regular.setLookAndFeel (nullptr);
        cell.setLookAndFeel (nullptr);
    }
}

TEST (ProductCellTest, LayoutOfAnEightyPixelRow)
{
    juce::ActionBroadcaster broadcaster;
    QmDownloadCellComponent cell (broadcaster);
    cell.setBounds (0, 0, 400, 80);

    // In a 400 by 80 row the labels sit 14 px in from each side (14 + 372 = 386). The 80 by 30
    // button ends at 386 and is centred vertically at (80 − 30) / 2 = 25. The menu button is
    // centred at (80 − 20) / 2 = 30, and the bar at (80 − 6) / 2 = 37.
    EXPECT_EQ (cell.nameLabel.getBounds(), juce::Rectangle<int> (14, 0, 372, 44));
    EXPECT_EQ (cell.versionLabel.getBounds(), juce::Rectangle<int> (14, 44, 372, 40));
    EXPECT_EQ (cell.actionButton.getBounds(), juce::Rectangle<int> (306, 25, 80, 30));
    EXPECT_EQ (cell.menuButton.getBounds(), juce::Rectangle<int> (366, 30, 20, 20));
    EXPECT_EQ (cell.progressBar->getBounds(), juce::Rectangle<int> (306, 37, 80, 6));
    bool takesClicks = true, childrenTakeClicks = false;
    cell.getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks) << "clicks beside the controls reach the row";
    EXPECT_TRUE (childrenTakeClicks);
}

TEST (ProductCellTest, CardShowsTheBannerScaledToTheWidthOrAPlainFill)
{
    juce::ActionBroadcaster broadcaster;
    ZylHubLookAndFeel look; // the page colour is the look and feel's; it outlives the cell
    QmDownloadCellComponent cell (broadcaster);
    cell.setLookAndFeel (&look);
    cell.setBounds (0, 0, 800, 80);
    cell.actionButton.setVisible (false);
    cell.menuButton.setVisible (false);

    // The colour expected around the card, where only the page shows through.
    const juce::Colour page (40, 40, 40);

    // Without a banner: a plain card with rounded corners, inset from the row's edges.
    const auto plain = paintComponent (cell);
    // The centre shows the card fill. Points 3 px in from the left, 1 px from the top and 1 px
    // from the right lie outside the inset card. (6, 3) lies inside the card's box but outside its
    // rounded corner.
    EXPECT_TRUE (closeTo (plain.getPixelAt (400, 40), juce::Colour (48, 50, 57)));
    EXPECT_TRUE (closeTo (plain.getPixelAt (3, 40), page));
    EXPECT_TRUE (closeTo (plain.getPixelAt (400, 1), page));
    EXPECT_TRUE (closeTo (plain.getPixelAt (798, 40), page));
    EXPECT_TRUE (closeTo (plain.getPixelAt (6, 3), page)) << "rounded corner";

    // A 400 by 20 banner, red on the left and blue on the right, drawn twice its size from the top.
    juce::Image banner (juce::Image::RGB, 400, 20, true);
    banner.clear ({ 0, 0, 200, 20 }, juce::Colours::red);
    banner.clear ({ 200, 0, 200, 20 }, juce::Colours::blue);
    cell.bannerImage = banner;

    const auto withBanner = paintComponent (cell);
    EXPECT_TRUE (closeTo (withBanner.getPixelAt (300, 30), juce::Colours::red));
    EXPECT_TRUE (closeTo (withBanner.getPixelAt (500, 30), juce::Colours::blue));
    EXPECT_TRUE (closeTo (withBanner.getPixelAt (300, 60), page)) << "below the banner's scaled height";

    // A banner given by its source is fetched when the cell is first drawn, and only then.
    int fetched = 0;
    // The image is cleared so the cell has to use bannerSource. The counter then shows that two
    // paints call the source only once.
    cell.bannerImage = {};
    cell.bannerSource = [&]
    {
        ++fetched;
        return banner;
    };
    EXPECT_EQ (fetched, 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (closeTo (paintComponent (cell).getPixelAt (500, 30), juce::Colours::blue));
    EXPECT_EQ (fetched, 1);
}

TEST (ProductCellTest, TitleRowDrawsTryDemosNearItsBottom)
{
    QmPluginTitleCellComponent title;
    title.setBounds (0, 0, 400, 80);
    const auto image = paintComponent (title);

    // Scans the rows from the top for the first pixel with any alpha. The break leaves only the x
    // loop; the y loop's condition ends the scan.
    int firstTextRow = -1;
    for (int y = 0; y < 80 && firstTextRow < 0; ++y)
        for (int x = 0; x < 400; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                firstTextRow = y;
                break;
            }

    // The text must start between row 48 and row 59 of the 80 px row, which puts it in the lower
    // part.
    EXPECT_GE (firstTextRow, 48);
    EXPECT_LT (firstTextRow, 60);
}

TEST (BusyOverlay, ItsBarIsShownOnlyWithTheOverlay)
{
    // The framework's bar repaints on a timer for as long as it is itself visible: a hidden
    // overlay must not keep one running.
    UninstallerComponent overlay;
    overlay.setBounds (0, 0, 400, 712);
    // The bar is expected as the overlay's first child; the test stops if it is not a ProgressBar.
    auto* bar = dynamic_cast<juce::ProgressBar*> (overlay.getChildComponent (0));
    ASSERT_NE (bar, nullptr);
    EXPECT_FALSE (bar->isVisible());

    // The bar's visibility follows each change of the overlay's own visibility.
    overlay.setVisible (true);
    EXPECT_TRUE (bar->isVisible());

    overlay.setVisible (false);
    EXPECT_FALSE (bar->isVisible());
}
