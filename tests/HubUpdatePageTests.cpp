#include <gtest/gtest.h>

#include "AppNewVersionComponent.h"
#include "LoopbackHttpServer.h"
#include "ZylHubLookAndFeel.h"
#include "TestSupport.h"

#include <thread>

struct AppNewVersionComponentTestAccess
{
    explicit AppNewVersionComponentTestAccess (AppNewVersionComponent& p)
        : page (p)
    {
    }

    AppNewVersionComponent& page;
    juce::Label& title() { return page.titleLabel; }
    juce::TextButton& download() { return page.downloadButton; }
    juce::TextEditor& message() { return page.messageEditor; }
    juce::TextEditor& note() { return page.browserNote; }
    juce::HyperlinkButton& link() { return page.browserLink; }
    juce::ProgressBar& bar() { return *page.progressBar; }

    bool fallbackShown()
    {
        return note().getParentComponent() == &page && note().isVisible() &&
               link().getParentComponent() == &page && link().isVisible();
    }
};

namespace
{
    using Access = AppNewVersionComponentTestAccess;

    void dispatchFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

} // namespace

TEST (HubUpdatePage, LayoutInTheWindow)
{
    AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
    page.setBounds (0, 0, 400, 712);
    Access a (page);

    EXPECT_EQ (page.getName(), "ZylHubPageNameAppNewVersion");
    EXPECT_EQ (a.title().getText(), "New Version Available");
    EXPECT_EQ (a.title().getBounds(), juce::Rectangle<int> (20, 50, 360, 30));
    EXPECT_EQ (a.message().getBounds(), juce::Rectangle<int> (20, 90, 360, 60));
    EXPECT_EQ (a.download().getBounds(), juce::Rectangle<int> (20, 170, 360, 60));
    EXPECT_EQ (a.bar().getBounds(), juce::Rectangle<int> (20, 250, 360, 14));
    EXPECT_EQ (a.note().getBounds(), juce::Rectangle<int> (20, 260, 360, 60));
    EXPECT_EQ (a.link().getBounds(), juce::Rectangle<int> (20, 320, 360, 60));

    EXPECT_TRUE (a.download().isVisible());
    EXPECT_FALSE (a.bar().isVisible());
    EXPECT_FALSE (a.fallbackShown());
    EXPECT_TRUE (a.message().isReadOnly());
    EXPECT_TRUE (a.link().getURL().toString (false).endsWith ("static_pages/3"));
}

TEST (HubUpdatePage, BrowserFallbackAppearsOnlyWhenTheDownloadIsNotPastHalfWay)
{
    {
        AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
        Access a (page);
        page.startTimer (20);
        page.progress (nullptr, 50, 100); // exactly half-way: the fallback still comes
        EXPECT_TRUE (page.isTimerRunning());
        dispatchFor (200);
        EXPECT_TRUE (a.fallbackShown());
        EXPECT_FALSE (page.isTimerRunning());
    }
    {
        AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
        Access a (page);
        page.startTimer (20);
        page.progress (nullptr, 51, 100);
        EXPECT_FALSE (page.isTimerRunning());
        dispatchFor (200);
        EXPECT_FALSE (a.fallbackShown());
    }
}

TEST (HubUpdatePage, TargetNameIsTheLastPathComponentAndMustBeAPlainName)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://updates.example/dl/TESK-Sandolo-1.4.0.dmg", "TESK-Sandolo-1.4.0.dmg" },
        { "https://updates.example/dl/TESK-Sandolo-1.4.0.dmg?token=a/b", "TESK-Sandolo-1.4.0.dmg" },
        { "https://updates.example/dl/..", "" },
        { "https://updates.example/dl/.", "" },
        { "https://updates.example/dl/", "" },
        { "", "" },
    };

    for (auto [url, name] : cases)
        EXPECT_EQ (AppNewVersionComponent::targetFileNameFor (url), juce::String (name)) << url;
}

TEST (HubUpdatePage, RefusedAddressStartsNoDownload)
{
    TestSupport::TemporaryDir home;
    TestSupport::ScopedEnv homeEnv ("HOME", home.get().getFullPathName());

    for (auto url : { "https://updates.example/dl/..", "http://updates.example/TESK-Sandolo.dmg" })
    {
        SCOPED_TRACE (url);
        AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
        Access a (page);
        page.newVersionURL = [url] { return juce::String (url); };

        a.download().triggerClick();
        dispatchFor (50);

        EXPECT_TRUE (a.download().isVisible());
        EXPECT_FALSE (a.bar().isVisible());
    }

    EXPECT_FALSE (home.get().getChildFile ("Downloads").findChildFiles (juce::File::findFiles, true).size() >
                  0);
}

TEST (HubUpdatePage, DownloadLandsInTheDownloadFolderAndIsOpened)
{
    TestSupport::TemporaryDir home;
    TestSupport::ScopedEnv homeEnv ("HOME", home.get().getFullPathName());

    TestSupport::StandInOpener opener;

    juce::MemoryBlock body;
    for (int i = 0; i < 64 * 1024; ++i)
        body.append ("x", 1);
    LoopbackHttpServer server (
        [&body] (const juce::String&, juce::StreamingSocket& client) {
            LoopbackHttpServer::sendBody (client, "application/octet-stream", body.getData(), body.getSize());
        });

    AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
    Access a (page);
    page.newVersionURL = [&] { return server.baseURL() + "dl/TESK-Sandolo-1.4.0.dmg?channel=release"; };

    a.download().triggerClick();
    dispatchFor (50);
    EXPECT_FALSE (a.download().isVisible());

    for (int i = 0; i < 100 && ! opener.wasCalled(); ++i)
        dispatchFor (100);
    dispatchFor (100);

    const auto target = home.get().getChildFile ("Downloads/TESK Sandolo/TESK-Sandolo-1.4.0.dmg");
    ASSERT_TRUE (opener.wasCalled());
    EXPECT_EQ (opener.calls(), juce::StringArray ("1:" + target.getFullPathName()));
    EXPECT_EQ (target.getSize(), (juce::int64)body.getSize());
    EXPECT_FALSE (a.bar().isVisible());
    EXPECT_FALSE (a.download().isVisible()) << "the button does not come back";
}

TEST (HubUpdatePage, MessageAndNoteTakeTheLookAndFeelsTextColour)
{
    // As in the window: the layout has the hub's look-and-feel before the page is added to it.
    ZylHubLookAndFeel lookAndFeel;
    juce::Component layout;
    layout.setLookAndFeel (&lookAndFeel);
    AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
    layout.addAndMakeVisible (page);
    page.setBounds (0, 0, 400, 712);
    page.timerCallback(); // the note joins the page a minute later
    Access a (page);

    // Drawn on the page, the brightest grey of a text box is its text at full coverage: the
    // look-and-feel's grey, not white. (Other colours, an outline for one, and the snapshot's
    // not quite opaque edge pixels do not count.)
    const auto brightestGrey = [&page] (juce::Component& c)
    {
        const juce::Image::BitmapData pixels (page.createComponentSnapshot (c.getBounds()),
                                              juce::Image::BitmapData::readOnly);
        juce::uint8 level = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                if (const auto p = pixels.getPixelColour (x, y);
                    p.isOpaque() && p.getRed() == p.getGreen() && p.getGreen() == p.getBlue())
                    level = std::max (level, p.getRed());
        return (int)level;
    };

    const auto text = lookAndFeel.findColour (juce::TextEditor::textColourId);
    EXPECT_EQ (text, juce::Colour (200, 200, 200));
    for (auto* editor : { &a.message(), &a.note() })
    {
        EXPECT_EQ (brightestGrey (*editor), (int)text.getRed()) << editor->getText();
    }

    layout.removeChildComponent (&page);
    layout.setLookAndFeel (nullptr);
}
