#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The sign-in page, the first page of every start. New, it shows only the launch picture; the
    main layout then shows its login controls, its busy indicator or a message according to the
    results of the sign-in and of the catalogue refresh. Its login button sends "login" on the
    layout broadcaster; its sign-up link opens the account service's sign-up page in the browser.

    If the login controls are still hidden 1400 ms after construction, and the layout has not yet
    shown or hidden the busy indicator itself, the busy indicator appears.
    Message thread only.
*/
class WelcomeComponent : public juce::Component, public juce::Button::Listener, public juce::Timer
{
public:
    /** broadcaster is the layout broadcaster (not owned); name is the page name. Starts the page's
        one-shot 1400 ms timer. */
    WelcomeComponent (juce::ActionBroadcaster* broadcaster, const juce::String& name);
    ~WelcomeComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button*) override;

    /** Shows or hides the login button and the sign-up link together. */
    void setLoginButtonVisible (bool visible);

    /** Puts text into the message box and shows or hides it. A text too long for the box (while
        the sign-up link shows: for the part above the link) is shrunk, and Japanese text is broken
        into lines between its characters. */
    void setMessage (const juce::String& text, bool visible);

    /** Shows or hides the endless busy indicator (driven by the main layout). Ends the start's
        1400 ms timer, so the indicator stays as the layout left it. */
    void setBusyIndicatorVisible (bool visible);

    /** The font the sign-up link needs for its text to fit on one line in the given bounds, when
        the link's own font (which follows its height) is too large; nothing when that one fits. */
    static std::optional<juce::Font> signupLinkFont (const juce::String& text, juce::Rectangle<int> bounds);

    /** Draws the page as it looks, at an opacity, over what the context already holds (the
        context's origin at the page's top left). The picture is drawn straight at that opacity;
        only the area of the shown controls goes through a layer, so fading the page out over
        another costs no window-sized image. Message thread. */
    void paintFaded (juce::Graphics& g, float opacity);

    /** Lets go of the decoded launch picture while the page lies covered; it is decoded again when
        the page is next drawn. Message thread. */
    void releasePicture();

private:
    friend struct WelcomeComponentTestAccess;

    /** A hyperlink that opens its address through the desktop's opener rather than a shell. */
    class SignupLink : public juce::HyperlinkButton
    {
    public:
        using juce::HyperlinkButton::HyperlinkButton;

    protected:
        void clicked() override;
    };

    /** Fits the message into the part of its box that the sign-up link leaves free, and the
        link's text into the link. */
    void fitTexts();

    /** Draws the launch picture over the whole page at the context's opacity. */
    void drawLaunchPicture (juce::Graphics& g);

    /** The text editor's own default font size, from which long texts are shrunk. */
    static constexpr float messageFontHeight = 14.0f;

    juce::ActionBroadcaster* broadcaster = nullptr;
    std::unique_ptr<juce::ProgressBar> busyIndicator;
    juce::TextButton loginButton;
    juce::TextEditor messageEditor;
    SignupLink signupLink;
    juce::Image launchImage;
    juce::String messageText; ///< the message as given; the box may hold it with line breaks added
    double busyValue = 2.0;   // outside 0..1: the bar shows the framework's endless busy animation

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WelcomeComponent)
};
