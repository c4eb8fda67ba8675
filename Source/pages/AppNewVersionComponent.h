#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

/** The page that offers a newer version of the hub for download.

    Its download button fetches the installer named by the update feed into the download folder
    and, once it has arrived whole and its packages carry the deployment's installer signer,
    opens it with the desktop's default application. A failed download or check shows "Error"
    and brings the button back. When the download
    has not got past half-way a minute after the layout showed the page (the layout starts the
    one-shot timer with startTimer (60000) each time it looks the page up), a note and a link to
    the account service's download page appear. "Later" calls onLater (the layout goes on to the
    products). Once the new hub has been opened the page says what to do next and offers to open
    it again.

    Construction, layout, painting, clicks and the timer run on the message thread; progress()
    and finished() are called by the download task on its own thread.
*/
class AppNewVersionComponent : public juce::Component,
                               public juce::Button::Listener,
                               public juce::URL::DownloadTaskListener,
                               public juce::Timer
{
public:
    /** broadcaster is the layout broadcaster (unused: the page sends nothing); name is the page name. */
    AppNewVersionComponent (juce::ActionBroadcaster* broadcaster, const juce::String& name);
    ~AppNewVersionComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the browser note and link, then stops. Message thread. */
    void timerCallback() override;

    /** The message and the note take the text colour of the page's look-and-feel. */
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    /** The download button starts the download. Message thread. */
    void buttonClicked (juce::Button*) override;

    /** Called by the download task's thread when it ends. */
    void finished (juce::URL::DownloadTask*, bool success) override;

    /** Called by the download task's thread; a download past half-way cancels the browser fallback. */
    void progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength) override;

    /** The file name the download of urlString is stored under: the text after the last "/" of the
        address without its parameters. Returns empty text for a name that is not a plain file name
        ("", "." or ".."), which is refused. */
    static juce::String targetFileNameFor (const juce::String& urlString);

    /** Called when "Later" is pressed. Message thread. */
    std::function<void()> onLater;

    /** Where the page learns the new version's address. Defaults to the catalogue's feed value;
        tests may replace it before the download button is clicked. Message thread. */
    std::function<juce::String()> newVersionURL;

    /** Where the page learns the byte length the feed publishes for it (empty when none); a
        download of another length fails. Defaults to the catalogue; tests may replace it. */
    std::function<juce::String()> newVersionLength;

    /** Where the page learns the SHA-256 the feed publishes for it (empty when none); a download
        with another digest fails. Defaults to the catalogue; tests may replace it. */
    std::function<juce::String()> newVersionSha256;

private:
    friend struct AppNewVersionComponentTestAccess;

    void recolourTexts();

    /** A link that opens its address through the desktop opener rather than a shell. */
    class BrowserLinkButton : public juce::HyperlinkButton
    {
    public:
        using juce::HyperlinkButton::HyperlinkButton;

    protected:
        void clicked() override;
    };

    /** Shows the asynchronous "Error" box with the given (translated) text. Any thread. */
    static void showError (const juce::String& message);

    /** After the new hub was opened: what to do next, and the button opens it again. */
    void showDownloaded();

    juce::Label titleLabel;
    juce::TextButton downloadButton;
    juce::TextButton laterButton;
    bool downloaded = false; ///< the new hub arrived and was opened; the button opens it again
    juce::TextEditor messageEditor;
    juce::TextEditor browserNote;
    BrowserLinkButton browserLink;
    juce::File targetFile;
    std::unique_ptr<juce::ProgressBar> progressBar;
    double progressValue = 0.0;                    ///< written on the message thread only; the bar reads it
    std::atomic<double> downloadedFraction{ 0.0 }; ///< written by the download task's thread
    std::unique_ptr<juce::URL::DownloadTask> downloadTask;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppNewVersionComponent)
};
