/*
 * The launch page draws the launch image stretched to its size. It holds a login button, a signup
 * link, a read-only message box and a busy bar, all of them added hidden. The owner shows them
 * through setLoginButtonVisible, setMessage and setBusyIndicatorVisible, and a click on the login
 * button sends ActionMessage::login through the given broadcaster. If the login button is still
 * hidden when the 1.4-second timer fires, the busy bar appears by itself.
 */
#include "WelcomeComponent.h"

#include "ActionMessage.h"
#include "DeploymentSettings.h"
#include "DesktopLauncher.h"
#include "ZylHubImages.h"
#include "ZylU_Resources.h"

WelcomeComponent::WelcomeComponent (juce::ActionBroadcaster* broadcasterToUse, const juce::String& name)
    : broadcaster (broadcasterToUse)
{
    setName (name);

    busyIndicator = std::make_unique<juce::ProgressBar> (busyValue);

    loginButton.setButtonText (juce::translate ("Login at TESK ID"));
    loginButton.addListener (this);

    messageEditor.setReadOnly (true);
    messageEditor.setMultiLine (true, true);
    messageEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);

    signupLink.setButtonText (juce::translate ("Don't have a TESK ID? Signup"));
    signupLink.setURL (juce::URL (DeploymentSettings::get().accountBaseURL + "users/sign_up"));
    signupLink.setFont (juce::Font (20.0f, juce::Font::plain), true, juce::Justification::centred);

    // These are added hidden; each one appears only when the owner or the timer shows it.
    addChildComponent (loginButton);
    addChildComponent (*busyIndicator);
    addChildComponent (messageEditor);
    addChildComponent (signupLink);

    startTimer (1400);
}

WelcomeComponent::~WelcomeComponent()
{
    loginButton.removeListener (this);
}

void WelcomeComponent::paint (juce::Graphics& g)
{
    // Decoded at the size the page draws it; the full-size picture is not kept.
    if (launchImage.getWidth() != getWidth() || launchImage.getHeight() != getHeight())
        launchImage = ZylHubImages::decodedAtSize (Resources::launchimage_png, Resources::launchimage_pngSize,
                                                   getWidth(), getHeight());

    if (launchImage.isValid())
        g.drawImage (launchImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void WelcomeComponent::resized()
{
    const auto bounds = getLocalBounds();
    const auto mid = bounds.getY() + bounds.getHeight() / 2;
    const auto width = bounds.getWidth() - 40;

    loginButton.setBounds (20, mid, width, 60);
    // The busy bar lies over the top 8 pixels of the login button's area, at the same mid-height.
    busyIndicator->setBounds (20, mid, width, 8);
    messageEditor.setBounds (20, loginButton.getBottom() + 10, width, 60);
    signupLink.setBounds (20, mid + 94, width, 20);
}

void WelcomeComponent::timerCallback()
{
    if (! loginButton.isVisible())
    {
        busyIndicator->setVisible (true);
        repaint();
    }
    // The timer fires once and is stopped whatever it found.
    stopTimer();
}

void WelcomeComponent::buttonClicked (juce::Button* button)
{
    // With a null broadcaster, clicks do nothing.
    if (button == &loginButton && broadcaster != nullptr)
        broadcaster->sendActionMessage (ActionMessage::login);
}

void WelcomeComponent::setLoginButtonVisible (bool visible)
{
    loginButton.setVisible (visible);
    signupLink.setVisible (visible);
    repaint();
}

void WelcomeComponent::setMessage (const juce::String& text, bool visible)
{
    messageEditor.setText (text, false);
    messageEditor.setVisible (visible);
    repaint();
}

void WelcomeComponent::setBusyIndicatorVisible (bool visible)
{
    busyIndicator->setVisible (visible);
    repaint();
}

void WelcomeComponent::SignupLink::clicked()
{
    // This replaces the hyperlink's own click, so the URL, with its parameters, opens through
    // DesktopLauncher.
    DesktopLauncher::openURL (getURL().toString (true));
}
