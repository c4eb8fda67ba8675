/*
 * Shows a page saying the account service cannot be reached, with a retry button and an optional
 * button for installed products, while a background thread keeps asking whether the service is
 * reachable. startWatching creates a Watch that asks isReachable, posts each answer to
 * reachabilityChecked on the message thread and sleeps between tries. The first true answer ends
 * the watch and calls onReachable. The retry button wakes a running watch or starts a new one, and
 * stopWatching discards it. The watch holds only a weak reference, so answers queued after the
 * page is gone are dropped.
 */
#include "NoInternetComponent.h"

#include "TextFitting.h"
#include "ThreadChecks.h"
#include "ZylHubLookAndFeel.h"

namespace
{
    juce::Font titleFont()
    {
        return juce::Font (28.0f, juce::Font::bold);
    }

    constexpr float messageFontHeight = 14.0f; // the text editor's own default

    juce::String explanation()
    {
        return juce::translate ("TESK Sandolo cannot reach TESK ID. Products cannot be downloaded "
                                "without an Internet connection. Please check your connection: "
                                "TESK Sandolo goes on by itself as soon as TESK ID can be reached.");
    }
} // namespace

/** Asks the page's question on a thread of its own, so that a slow name server never holds up
    the window; each answer goes to the page on the message thread. */
class NoInternetComponent::Watch : public juce::Thread
{
public:
    // The question and, in startWatching, the interval are copied when the watch is made, so
    // changing them later affects only the next watch.
    explicit Watch (NoInternetComponent& owner)
        : juce::Thread ("connection watch")
        , page (&owner)
        , question (owner.isReachable)
    {
    }

    // Destroying the watch asks the thread to exit and waits up to ten seconds for the current
    // question to return.
    ~Watch() override { stopThread (10000); }

    void run() override
    {
        while (! threadShouldExit())
        {
            const auto reachable = question != nullptr && question();

            // A question can take long; an answer that arrives after a stop request is not posted.
            if (threadShouldExit())
                return;

            juce::MessageManager::callAsync (
                [weak = page, reachable]
                {
                    if (auto* owner = weak.get())
                        owner->reachabilityChecked (reachable);
                });

            // After a true answer the thread ends by itself, but the page keeps the finished watch
            // until reachabilityChecked clears it.
            if (reachable)
                return;

            // The floor of 10 ms keeps a zero or negative interval from looping without pause;
            // notify() from startWatching ends the wait early, so Try Again asks at once.
            wait (juce::jmax (10, intervalMs.load()));
        }
    }

    std::atomic<int> intervalMs{ 3000 };

private:
    juce::WeakReference<NoInternetComponent> page;
    std::function<bool()> question;
};

NoInternetComponent::NoInternetComponent (juce::ActionBroadcaster*, const juce::String& name)
{
    setName (name);

    titleLabel.setText (juce::translate ("No Internet Connection"), juce::dontSendNotification);
    titleLabel.setFont (titleFont());
    titleLabel.setColour (juce::Label::textColourId, textColour());
    addAndMakeVisible (titleLabel);

    messageEditor.setMultiLine (true, true);
    messageEditor.setReadOnly (true);
    messageEditor.setWantsKeyboardFocus (false); // a text to read, not a stop for Tab
    messageEditor.setColour (juce::TextEditor::textColourId, textColour());
    messageEditor.setColour (juce::TextEditor::backgroundColourId, backgroundColour());
    messageEditor.setText (explanation(), false);
    addAndMakeVisible (messageEditor);

    for (auto* button : { &retryButton, &installedButton })
    {
        button->addListener (this);
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::white);
        button->setColour (juce::TextButton::textColourOffId, textColour());
        ZylHubLookAndFeel::makeKeyboardReachable (*button);
    }

    retryButton.setButtonText (juce::translate ("Try Again"));
    addAndMakeVisible (retryButton);

    installedButton.setButtonText (juce::translate ("Show Installed Products"));
    addChildComponent (installedButton);
}

NoInternetComponent::~NoInternetComponent()
{
    // Stopping the thread first means no new answers are posted while the page is being taken
    // apart.
    watch = nullptr;
    retryButton.removeListener (this);
    installedButton.removeListener (this);
}

void NoInternetComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour());
}

void NoInternetComponent::resized()
{
    auto area = getLocalBounds();
    titleLabel.setBounds (area.getX() + 20, area.getY() + 50, area.getWidth() - 40, 30);
    messageEditor.setBounds (titleLabel.getX(), titleLabel.getBottom() + 10, titleLabel.getWidth(), 100);
    retryButton.setBounds (titleLabel.getX(), messageEditor.getBottom() + 20, titleLabel.getWidth(), 50);
    installedButton.setBounds (titleLabel.getX(), retryButton.getBottom() + 12, titleLabel.getWidth(), 50);

    // The Japanese title is wider than the page at its full size.
    TextFitting::fitLabelFont (titleLabel, titleFont());
    // Fitted after setBounds, because the fitting uses the editor's new height.
    TextFitting::setFittedText (messageEditor, explanation(), juce::Font (messageFontHeight),
                                messageEditor.getHeight());
}

void NoInternetComponent::startWatching()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // With a finished watch still held, this is false, so a new watch replaces the old one.
    if (isWatching())
    {
        watch->notify();
        return;
    }

    watch = std::make_unique<Watch> (*this);
    watch->intervalMs = retryIntervalMs.load();
    watch->startThread();
}

void NoInternetComponent::stopWatching()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    watch = nullptr;
}

bool NoInternetComponent::isWatching() const
{
    return watch != nullptr && watch->isThreadRunning();
}

void NoInternetComponent::setInstalledProductsOffered (bool offered)
{
    installedButton.setVisible (offered);
}

void NoInternetComponent::buttonClicked (juce::Button* button)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (button == &retryButton)
        startWatching();
    else if (button == &installedButton && onShowInstalled != nullptr)
        onShowInstalled();
}

void NoInternetComponent::reachabilityChecked (bool reachable)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // A false answer keeps the page showing. A null watch means stopWatching ran or an earlier
    // true answer was already handled, so a late answer is ignored.
    if (! reachable || watch == nullptr)
        return;

    watch = nullptr;
    if (onReachable != nullptr)
        onReachable();
}
