#include <gtest/gtest.h>

#include "AppNewVersionComponent.h"
#include "InstallSandbox.h"
#include "LoopbackHttpServer.h"
#include "ShellTestSupport.h"
#include "ZylHubLookAndFeel.h"
#include "TestSupport.h"

#include <map>
#include <thread>

// Reaches the page's child widgets by their member names; it keeps a reference, so the page must
// outlive it.
struct AppNewVersionComponentTestAccess
{
    explicit AppNewVersionComponentTestAccess (AppNewVersionComponent& p)
        : page (p)
    {
    }

    AppNewVersionComponent& page;
    juce::Label& title() { return page.titleLabel; }
    juce::TextButton& download() { return page.downloadButton; }
    juce::TextButton& later() { return page.laterButton; }
    juce::TextEditor& message() { return page.messageEditor; }
    juce::TextEditor& note() { return page.browserNote; }
    juce::HyperlinkButton& link() { return page.browserLink; }
    // Dereferences the page's progress bar holder directly; every test calls it on a page fresh
    // from the constructor, so it counts on the constructor having created the bar.
    juce::ProgressBar& bar() { return *page.progressBar; }

    // Both the note and the link must be children of this page and visible; either one hidden or
    // not yet added reads as no fallback.
    bool fallbackShown()
    {
        return note().getParentComponent() == &page && note().isVisible() &&
               link().getParentComponent() == &page && link().isVisible();
    }
};

namespace
{
    using Access = AppNewVersionComponentTestAccess;

    // Runs the message loop for the given time, so the page's timers and posted callbacks get
    // their turn on this thread.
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
    // The layout keeps a 20-pixel margin on each side: 20 + 360 + 20 = 400, the page's width.
    EXPECT_EQ (a.title().getBounds(), juce::Rectangle<int> (20, 50, 360, 30));
    EXPECT_EQ (a.message().getBounds(), juce::Rectangle<int> (20, 90, 360, 60));
    EXPECT_EQ (a.download().getBounds(), juce::Rectangle<int> (20, 170, 360, 60));
    EXPECT_EQ (a.bar().getBounds(), juce::Rectangle<int> (20, 250, 360, 14));
    EXPECT_EQ (a.note().getBounds(), juce::Rectangle<int> (20, 260, 360, 60));
    EXPECT_EQ (a.link().getBounds(), juce::Rectangle<int> (20, 320, 360, 60));

    // A fresh page shows the download button, while the bar and the fallback wait for a download
    // and the timer.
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
        // The test starts the page's timer itself at 20 ms, so the fallback can come within the
        // 200 ms of dispatching below.
        page.startTimer (20);
        page.progress (nullptr, 50, 100); // exactly half-way: the fallback still comes
        EXPECT_TRUE (page.isTimerRunning());
        dispatchFor (200);
        EXPECT_TRUE (a.fallbackShown());
        // Showing the fallback leaves the timer stopped, so it is shown once.
        EXPECT_FALSE (page.isTimerRunning());
    }
    {
        AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
        Access a (page);
        page.startTimer (20);
        // One step past half-way stops the timer at once, and with no timer the fallback never
        // appears, however long the loop runs.
        page.progress (nullptr, 51, 100);
        EXPECT_FALSE (page.isTimerRunning());
        dispatchFor (200);
        EXPECT_FALSE (a.fallbackShown());
    }
}

TEST (HubUpdatePage, TargetNameIsTheLastPathComponentAndMustBeAPlainName)
{
    // The name comes from the path alone, so a query holding a slash does not move it. A name that
    // is empty, a dot or two dots, or that starts with a dot or a tilde gives an empty result.
    const std::pair<const char*, const char*> cases[] = {
        { "https://updates.example/dl/TESK-Sandolo-1.4.0.dmg", "TESK-Sandolo-1.4.0.dmg" },
        { "https://updates.example/dl/TESK-Sandolo-1.4.0.dmg?token=a/b", "TESK-Sandolo-1.4.0.dmg" },
        { "https://updates.example/dl/..", "" },
        { "https://updates.example/dl/.", "" },
        { "https://updates.example/dl/", "" },
        { "https://updates.example/dl/~", "" },
        { "https://updates.example/dl/~root", "" },
        { "https://updates.example/dl/.hidden.dmg", "" },
        { "https://updates.example/dl/~?x=/y", "" },
        { "", "" },
    };

    for (auto [url, name] : cases)
        EXPECT_EQ (AppNewVersionComponent::targetFileNameFor (url), juce::String (name)) << url;
}

SANDOLO_DISPLAY_TEST (HubUpdatePage, RefusedAddressStartsNoDownload)
{

    // HOME points at a temporary folder, so a download that wrongly started would show up under
    // its Downloads folder, which the end of the test searches recursively.
    TestSupport::TemporaryDir home;
    TestSupport::ScopedEnv homeEnv ("HOME", home.get().getFullPathName());

    // One address whose last component is refused as a name, and one that is plain http: neither
    // may start the download.
    for (auto url : { "https://updates.example/dl/..", "http://updates.example/TESK-Sandolo.dmg" })
    {
        SCOPED_TRACE (url);
        AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
        Access a (page);
        page.newVersionURL = [url] { return juce::String (url); };

        a.download().triggerClick();
        dispatchFor (50);

        // The button staying visible and the bar staying hidden show that no download began.
        EXPECT_TRUE (a.download().isVisible());
        EXPECT_FALSE (a.bar().isVisible());
    }

    EXPECT_FALSE (home.get().getChildFile ("Downloads").findChildFiles (juce::File::findFiles, true).size() >
                  0);
}

namespace
{
    /** Serves files by the first folder of the path: "/<key>/..." answers with the file published
        under that key, or with the status given for it. */
    class UpdateServer
    {
    public:
        struct Answer
        {
            int status = 200;
            juce::MemoryBlock body;
        };

        // Reads the file into the answer or, when there is no file, stores a short error page. The
        // lock is shared with answer, which reads the map from the server's callback.
        void publish (const juce::String& key, int status, const juce::File& file)
        {
            Answer answer{ status, {} };
            if (file.existsAsFile())
                file.loadFileAsData (answer.body);
            else
                answer.body.append ("<html>error</html>", 18);
            const juce::ScopedLock l (lock);
            // Publishing a key again replaces its answer.
            answers[key] = answer;
        }

        // The file name part is fixed; the key is the first folder, which is how answer finds it.
        juce::String url (const juce::String& key) const
        {
            return server.baseURL() + key + "/TESK-Sandolo-1.4.0.dmg";
        }

    private:
        void answer (const juce::String& head, juce::StreamingSocket& client)
        {
            // Takes the text between "GET /" and the next slash: "GET /ok/TESK-Sandolo-1.4.0.dmg
            // HTTP/1.1" gives "ok".
            auto key =
                head.fromFirstOccurrenceOf ("GET /", false, false).upToFirstOccurrenceOf ("/", false, false);
            // An unknown key gets a 404 with an empty body.
            Answer found{ 404, {} };
            {
                const juce::ScopedLock l (lock);
                if (answers.count (key) > 0)
                    found = answers[key];
            }
            // Content-Length is the body's size, and the reason phrase is a placeholder; the
            // headers go out first, then the raw body.
            LoopbackHttpServer::send (client,
                                      "HTTP/1.1 " + juce::String (found.status) +
                                          " X\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                          juce::String ((juce::int64)found.body.getSize()) +
                                          "\r\nConnection: close\r\n\r\n");
            client.write (found.body.getData(), (int)found.body.getSize());
        }

        juce::CriticalSection lock;
        std::map<juce::String, Answer> answers;
        // Declared last, the server is built after the lock and map its callback uses, and
        // destroyed before them.
        LoopbackHttpServer server{ [this] (const juce::String& head, juce::StreamingSocket& client)
                                   { answer (head, client); } };
    };

    // Makes a disk image in the sandbox's images folder holding one package signed by the given
    // signer.
    juce::File hubImage (const InstallSandbox::Environment& env, const juce::String& name,
                         const juce::String& signer)
    {
        return InstallSandbox::makeImage (
            env.folder().getChildFile ("images/" + name),
            { { "TESK Sandolo.pkg", "jp.co.tesk.pkg.Sandolo", "1.4.0", signer } });
    }
} // namespace

TEST (HubUpdatePage, DownloadLandsInTheDownloadFolderAndIsOpened)
{
    InstallSandbox::Environment env;
    TestSupport::StandInOpener opener;
    UpdateServer server;
    auto image = hubImage (env, "signed.dmg", InstallSandbox::signer);
    server.publish ("ok", 200, image);

    AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
    Access a (page);
    // The query must not end up in the saved file name, and the published length matches the
    // image, so the download is accepted.
    page.newVersionURL = [&] { return server.url ("ok") + "?channel=release"; };
    page.newVersionLength = [&] { return juce::String (image.getSize()); };

    a.download().triggerClick();
    dispatchFor (50);
    // The button hides at once while the download runs.
    EXPECT_FALSE (a.download().isVisible());

    ASSERT_TRUE (ShellTestSupport::pumpUntil ([&] { return opener.wasCalled(); }));
    // Once opened, the page says what to do next, and its button opens the new hub again.
    ASSERT_TRUE (ShellTestSupport::pumpUntil ([&] { return a.download().isVisible(); }));

    const auto target = env.downloadFolder().getChildFile ("TESK-Sandolo-1.4.0.dmg");
    // Exactly one call to the opener, naming the file saved under the address's last path
    // component.
    EXPECT_EQ (opener.calls(), juce::StringArray ("1:" + target.getFullPathName()));
    EXPECT_EQ (target.getSize(), image.getSize());
    EXPECT_FALSE (a.bar().isVisible());
    EXPECT_EQ (a.download().getButtonText(), "Open Again");
    EXPECT_TRUE (a.message().getText().contains ("start TESK Sandolo again")) << a.message().getText();
    // Only the installer is left: the check mounted nothing that stays.
    EXPECT_EQ (env.downloadFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(),
               1);

    // A second click opens the same file again rather than downloading it anew.
    a.download().triggerClick();
    ASSERT_TRUE (ShellTestSupport::pumpUntil ([&] { return opener.calls().size() == 2; }));
    EXPECT_EQ (opener.calls()[1], "1:" + target.getFullPathName()) << "the same file, not a new download";
}

TEST (HubUpdatePage, LaterLeavesThePage)
{
    AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
    page.setBounds (0, 0, 400, 712);
    Access a (page);
    int later = 0;
    // The callback only counts calls; pumpUntil below waits because triggerClick reaches the page
    // through the message loop.
    page.onLater = [&] { ++later; };

    EXPECT_TRUE (a.later().isVisible());
    EXPECT_EQ (a.later().getButtonText(), "Later");
    EXPECT_FALSE (a.later().getBounds().intersects (a.link().getBounds())) << "clear of the browser fallback";
    EXPECT_TRUE (page.getLocalBounds().contains (a.later().getBounds()));
    a.later().triggerClick();
    ASSERT_TRUE (ShellTestSupport::pumpUntil ([&] { return later == 1; }));
}

SANDOLO_DISPLAY_TEST (HubUpdatePage, AFailedDownloadOrCheckOpensNothingRemovesTheFileAndOffersTheButtonAgain)
{

    InstallSandbox::Environment env;
    TestSupport::StandInOpener opener;
    UpdateServer server;

    struct Case
    {
        const char* what;
        int status;
        const char* signer; // null: an error page instead of an image
        bool wrongLength;
    };
    // Each case must fail: a status other than 200, a published length one byte more than the
    // body, an unsigned image, or a signer whose name only contains the expected one and must not
    // count as a match.
    const Case cases[] = {
        { "not found", 404, nullptr, false },
        { "server error", 500, nullptr, false },
        { "not the published length", 200, "TESK Sandbox Installer Signing", true },
        { "unsigned", 200, "", false },
        { "signer name only contains the deployment's", 200, "Not TESK Sandbox Installer Signing", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The case's index comes from its address in the array, so the keys "case0" to "case4"
        // keep each answer apart on the one server.
        auto key = "case" + juce::String (&c - cases);
        // A null signer makes no image, so publish stores its error page for this key.
        auto image = c.signer != nullptr ? hubImage (env, key + ".dmg", c.signer) : juce::File();
        server.publish (key, c.status, image);

        AppNewVersionComponent page (nullptr, "ZylHubPageNameAppNewVersion");
        Access a (page);
        page.newVersionURL = [&] { return server.url (key); };
        page.newVersionLength = [&]
        { return c.wrongLength ? juce::String (image.getSize() + 1) : juce::String(); };

        // Calling buttonClicked directly runs the click now, where triggerClick would post it, so
        // the next line can check that the button hid at once.
        page.buttonClicked (&a.download());
        EXPECT_FALSE (a.download().isVisible());
        EXPECT_TRUE (ShellTestSupport::pumpUntil ([&] { return a.download().isVisible(); }));
        EXPECT_FALSE (a.bar().isVisible());
        EXPECT_FALSE (opener.wasCalled());
        // Whatever was downloaded has been removed: the download folder is empty.
        EXPECT_TRUE (
            env.downloadFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
    }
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
        // The snapshot is kept in a variable: the pixel data lives only as long as the image.
        const auto snapshot = page.createComponentSnapshot (c.getBounds());
        const juce::Image::BitmapData pixels (snapshot, juce::Image::BitmapData::readOnly);
        juce::uint8 level = 0;
        // Only opaque pixels whose three channels are equal count, so coloured outlines and
        // blended edges are left out.
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                if (const auto p = pixels.getPixelColour (x, y);
                    p.isOpaque() && p.getRed() == p.getGreen() && p.getGreen() == p.getBlue())
                    level = std::max (level, p.getRed());
        return (int)level;
    };

    const auto text = lookAndFeel.findColour (juce::TextEditor::textColourId);
    // The look-and-feel's text colour is a grey of 200, below white's 255, so the check tells the
    // two apart.
    EXPECT_EQ (text, juce::Colour (200, 200, 200));
    for (auto* editor : { &a.message(), &a.note() })
    {
        EXPECT_EQ (brightestGrey (*editor), (int)text.getRed()) << editor->getText();
    }

    // Detaches the page and clears the layout's look-and-feel, so no component keeps pointing at
    // the locals as they are destroyed.
    layout.removeChildComponent (&page);
    layout.setLookAndFeel (nullptr);
}
