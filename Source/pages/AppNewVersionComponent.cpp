#include "AppNewVersionComponent.h"

#include "DeploymentSettings.h"
#include "DesktopLauncher.h"
#include "FileTransfer.h"
#include "TextFitting.h"
#include "ThreadChecks.h"
#include "ZylHubDatabase.h"
#include "ZylHubDownloader.h"
#include "ZylHubFilePath.h"
#include "ZylHubLookAndFeel.h"

namespace
{
    constexpr int noteAndLinkHeight = 60;

    void setUpReadOnlyText (juce::TextEditor& editor, const juce::String& text)
    {
        editor.setMultiLine (true, true);
        editor.setReadOnly (true);
        editor.setWantsKeyboardFocus (false); // a text to read, not a stop for Tab
        editor.setText (text, false);
    }

    juce::String newVersionMessage()
    {
        return juce::translate ("Newer version of this app is available. Please download and install.");
    }

    juce::String downloadedMessage()
    {
        return juce::translate ("The new version has been downloaded and opened. Follow its installer, then "
                                "start TESK Sandolo again.");
    }
} // namespace

AppNewVersionComponent::AppNewVersionComponent (juce::ActionBroadcaster*, const juce::String& name)
{
    setName (name);

    newVersionURL = [] { return ZylHubDatabase::getInstance()->newVersionURL(); };
    newVersionLength = [] { return ZylHubDatabase::getInstance()->newVersionLength(); };
    newVersionSha256 = []
    {
        auto* catalogue = ZylHubDatabase::getInstanceWithoutCreating();
        return catalogue != nullptr ? catalogue->newVersionSha256() : juce::String();
    };

    titleLabel.setText (juce::translate ("New Version Available"), juce::dontSendNotification);
    titleLabel.setFont (juce::Font (28.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    downloadButton.setButtonText (juce::translate ("Download"));
    downloadButton.addListener (this);
    ZylHubLookAndFeel::makeKeyboardReachable (downloadButton);
    addAndMakeVisible (downloadButton);

    laterButton.setButtonText (juce::translate ("Later"));
    laterButton.addListener (this);
    ZylHubLookAndFeel::makeKeyboardReachable (laterButton);
    addAndMakeVisible (laterButton);

    setUpReadOnlyText (messageEditor, newVersionMessage());
    addAndMakeVisible (messageEditor);

    setUpReadOnlyText (browserNote, juce::translate ("If the download button does not work, you can also "
                                                     "download the new version via your browser."));

    browserLink.setButtonText (juce::translate ("Open Browser"));
    browserLink.setURL (juce::URL (DeploymentSettings::get().accountBaseURL + "static_pages/3"));
    browserLink.setFont (juce::Font (20.0f, juce::Font::plain), false, juce::Justification::topRight);
    ZylHubLookAndFeel::makeKeyboardReachable (browserLink);

    progressBar = std::make_unique<juce::ProgressBar> (progressValue);
    progressBar->setTitle (juce::translate ("Downloading the new version"));
    progressBar->setPercentageDisplay (false);
    addChildComponent (*progressBar);
}

AppNewVersionComponent::~AppNewVersionComponent()
{
    stopTimer();
    // Destroying the task waits for its thread, so no callback arrives after this line.
    downloadTask.reset();
    downloadButton.removeListener (this);
    laterButton.removeListener (this);
}

void AppNewVersionComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void AppNewVersionComponent::resized()
{
    // Children are placed in local coordinates: the page itself moves while pages slide.
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX();
    const auto y = bounds.getY();
    const auto w = bounds.getWidth();

    titleLabel.setBounds (x + 20, y + 50, w - 40, 30);
    const auto title = titleLabel.getBounds();

    messageEditor.setBounds (title.getX(), title.getBottom() + 10, title.getWidth(), 60);
    // Japanese lines break between characters, not only at spaces.
    TextFitting::setFittedText (messageEditor, downloaded ? downloadedMessage() : newVersionMessage(),
                                juce::Font (14.0f), messageEditor.getHeight());
    const auto messageBottom = messageEditor.getBottom();

    downloadButton.setBounds (title.getX(), messageBottom + 20, title.getWidth(), 60);
    progressBar->setBounds (title.getX(), messageBottom + 100, title.getWidth(), 14);

    // Measured from the width, which in the 400 by 712 window puts the note and the link right
    // under the download area rather than at the bottom edge.
    browserNote.setBounds (title.getX(), w - 20 - 2 * noteAndLinkHeight, title.getWidth(), noteAndLinkHeight);
    browserLink.setBounds (title.getX(), w - 20 - noteAndLinkHeight, title.getWidth(), noteAndLinkHeight);
    laterButton.setBounds (title.getX(), browserLink.getBottom() + 20, title.getWidth(), 44);
}

void AppNewVersionComponent::timerCallback()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    addAndMakeVisible (browserNote);
    addAndMakeVisible (browserLink);
    recolourTexts();
    stopTimer();
}

void AppNewVersionComponent::lookAndFeelChanged()
{
    recolourTexts();
}

void AppNewVersionComponent::parentHierarchyChanged()
{
    recolourTexts();
}

void AppNewVersionComponent::recolourTexts()
{
    // A text editor colours its text when the text is set, which happens before the page has the
    // hub's look-and-feel; the texts take its colour again whenever the page's look-and-feel may
    // have changed.
    for (auto* editor : { &messageEditor, &browserNote })
        editor->applyColourToAllText (getLookAndFeel().findColour (juce::TextEditor::textColourId), false);
}

juce::String AppNewVersionComponent::targetFileNameFor (const juce::String& urlString)
{
    const auto withoutParameters = juce::URL (urlString).toString (false);
    const auto name = withoutParameters.fromLastOccurrenceOf ("/", false, false);

    // The name comes from the feed: it may only name a plain file inside the download folder,
    // by the rule the product installers follow.
    return ZylHubFilePath::isPlainFileName (name) ? name : juce::String();
}

void AppNewVersionComponent::buttonClicked (juce::Button* button)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (button == &laterButton)
    {
        if (onLater != nullptr)
            onLater();
        return;
    }

    if (button != &downloadButton)
        return;

    if (downloaded && targetFile.existsAsFile())
    {
        DesktopLauncher::openFile (targetFile);
        return;
    }

    const auto urlString = newVersionURL != nullptr ? newVersionURL() : juce::String();
    const auto fileName = targetFileNameFor (urlString);

    // The new hub is opened once it has arrived, so it must come from an authenticated server.
    if (fileName.isEmpty() || ! DeploymentSettings::isAcceptableBaseURL (urlString))
    {
        showError (juce::translate ("Cannot download the file"));
        return;
    }

    ZylHubFilePath::createDownloadFolderIfNeeded();
    targetFile = ZylHubFilePath::downloadFolderPath().getChildFile (fileName);

    FileTransfer::Options options;
    const auto length = newVersionLength != nullptr ? newVersionLength().trim() : juce::String();
    if (length.isNotEmpty() && length.length() <= 18 && length.containsOnly ("0123456789"))
        options.expectedLength = length.getLargeIntValue();
    if (newVersionSha256 != nullptr)
        options.expectedSha256 = newVersionSha256().trim();

    downloadedFraction = 0.0;
    downloadTask.reset();
    auto transfer = FileTransfer::create (juce::URL (urlString), targetFile, this, options);

    if (transfer == nullptr || ! transfer->start())
    {
        showError (juce::translate ("Cannot connect to the Internet"));
        return;
    }

    downloadTask = std::move (transfer);
    downloadButton.setVisible (false);
    progressBar->setVisible (true);
}

void AppNewVersionComponent::progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded,
                                       juce::int64 totalLength)
{
    const auto fraction = (double)bytesDownloaded / (double)totalLength;
    downloadedFraction = fraction;

    // Past half-way the download will most likely finish: the browser fallback is not needed.
    if (fraction > 0.5 && isTimerRunning())
        stopTimer();

    juce::MessageManager::callAsync (
        [page = juce::Component::SafePointer<AppNewVersionComponent> (this)]
        {
            if (page != nullptr)
                page->progressValue = page->downloadedFraction.load();
        });
}

void AppNewVersionComponent::finished (juce::URL::DownloadTask*, bool success)
{
    // The file is opened, and so run, only when it carries the signer the product installers
    // must carry; anything else is removed rather than left to be opened by hand.
    auto ok = success && ZylHubDownloader::isSignedInstaller (targetFile);

    if (ok)
        DesktopLauncher::openFile (targetFile);
    else
    {
        if (success)
            targetFile.deleteFile();
        showError (juce::translate ("Cannot download the file"));
    }

    juce::MessageManager::callAsync (
        [page = juce::Component::SafePointer<AppNewVersionComponent> (this), ok]
        {
            if (page == nullptr)
                return;
            if (page->progressBar != nullptr)
                page->progressBar->setVisible (false);
            // After a failure the user may try again; after a success the page says what next.
            if (ok)
                page->showDownloaded();
            page->downloadButton.setVisible (true);
        });
}

void AppNewVersionComponent::showDownloaded()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    downloaded = true;
    downloadButton.setButtonText (juce::translate ("Open Again"));
    resized();
    recolourTexts();
}

void AppNewVersionComponent::showError (const juce::String& message)
{
    juce::MessageManager::callAsync (
        [message]
        {
            juce::NativeMessageBox::showMessageBoxAsync (
                juce::MessageBoxIconType::WarningIcon, juce::translate ("Error"), message, nullptr, nullptr);
        });
}

void AppNewVersionComponent::BrowserLinkButton::clicked()
{
    DesktopLauncher::openURL (getURL().toString (true));
}
