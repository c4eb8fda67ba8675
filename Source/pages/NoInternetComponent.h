#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

/** The page shown when the account service cannot be reached: an amber page with a title, an
    explanation and a "Try Again" button. While it is watching (startWatching), a thread of its
    own asks isReachable every retryIntervalMs, and at once when the button is pressed; as soon as
    the answer is yes it calls onReachable (on the message thread) and stops. A user who was
    signed in is also offered "Show Installed Products" (onShowInstalled), so that what is
    installed can be seen and removed without a connection.

    Construction, layout, clicks and the callbacks run on the message thread; only isReachable is
    called on the page's thread. */
class NoInternetComponent : public juce::Component, private juce::Button::Listener
{
public:
    /** broadcaster is the layout broadcaster, unused; name is the page name. */
    NoInternetComponent (juce::ActionBroadcaster* broadcaster, const juce::String& name);
    ~NoInternetComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Asked on the page's thread: can the account service be reached now? */
    std::function<bool()> isReachable;

    /** Called on the message thread once isReachable said yes; watching has stopped by then. */
    std::function<void()> onReachable;

    /** Called when "Show Installed Products" is pressed. */
    std::function<void()> onShowInstalled;

    /** How long the page waits between two questions; tests shorten it. */
    std::atomic<int> retryIntervalMs{ 3000 };

    /** Starts (or goes on) asking isReachable. Message thread. */
    void startWatching();

    /** Stops asking, waiting for a question under way. Message thread. */
    void stopWatching();

    bool isWatching() const;

    /** Shows or hides "Show Installed Products". */
    void setInstalledProductsOffered (bool offered);

    /** The page's amber background, also the text box's background. */
    static juce::Colour backgroundColour() { return juce::Colour (249, 192, 50); }

    /** The colour of the title and the text. */
    static juce::Colour textColour() { return juce::Colour (20, 20, 20); }

private:
    friend struct NoInternetComponentTestAccess;

    class Watch;

    void buttonClicked (juce::Button*) override;
    void reachabilityChecked (bool reachable);

    juce::Label titleLabel;
    juce::TextEditor messageEditor;
    juce::TextButton retryButton;
    juce::TextButton installedButton;
    std::unique_ptr<Watch> watch;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NoInternetComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoInternetComponent)
};
