#include "WelcomeComponent.h"

#include "ActionMessage.h"
#include "DeploymentSettings.h"
#include "DesktopLauncher.h"
#include "TextFitting.h"
#include "ThreadChecks.h"
#include "ZylHubImages.h"
#include "ZylHubLookAndFeel.h"
#include "ZylU_Resources.h"

WelcomeComponent::WelcomeComponent (juce::ActionBroadcaster* broadcasterToUse, const juce::String& name)
    : broadcaster (broadcasterToUse)
{
    setName (name);

    busyIndicator = std::make_unique<juce::ProgressBar> (busyValue);
    busyIndicator->setTitle (juce::translate ("Connecting to your TESK ID account"));

    loginButton.setButtonText (juce::translate ("Login at TESK ID"));
    loginButton.addListener (this);
    ZylHubLookAndFeel::makeKeyboardReachable (loginButton);

    messageEditor.setReadOnly (true);
    // A text to read, not a stop for Tab; a screen reader reads it with the page.
    messageEditor.setWantsKeyboardFocus (false);
    messageEditor.setMultiLine (true, true);
    messageEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);

    signupLink.setButtonText (juce::translate ("Don't have a TESK ID? Signup"));
    signupLink.setURL (juce::URL (DeploymentSettings::get().accountBaseURL + "users/sign_up"));
    signupLink.setFont (juce::Font (20.0f, juce::Font::plain), true, juce::Justification::centred);
    ZylHubLookAndFeel::makeKeyboardReachable (signupLink);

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
    drawLaunchPicture (g);
}

void WelcomeComponent::paintFaded (juce::Graphics& g, float opacity)
{
    juce::Rectangle<int> controls;
    for (auto* child : getChildren())
        if (child->isVisible())
            controls = controls.getUnion (child->getBounds());

    {
        const juce::Graphics::ScopedSaveState state (g);
        g.excludeClipRegion (controls);
        g.setOpacity (opacity);
        drawLaunchPicture (g);
    }

    // Text and buttons are drawn over the picture inside a layer of their own area only, so that
    // area fades as one, exactly as the rest of the page.
    const juce::Graphics::ScopedSaveState state (g);
    if (! controls.isEmpty() && g.reduceClipRegion (controls))
    {
        g.beginTransparencyLayer (opacity);
        paintEntireComponent (g, true);
        g.endTransparencyLayer();
    }
}

void WelcomeComponent::releasePicture()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    launchImage = {};
}

void WelcomeComponent::drawLaunchPicture (juce::Graphics& g)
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
    busyIndicator->setBounds (20, mid, width, 8);
    messageEditor.setBounds (20, loginButton.getBottom() + 10, width, 60);
    signupLink.setBounds (20, mid + 94, width, 20);
    fitTexts();
}

void WelcomeComponent::fitTexts()
{
    // The sign-up link lies over the message box; while it shows, the message must stay above it.
    const auto visibleHeight =
        signupLink.isVisible() ? signupLink.getY() - messageEditor.getY() : messageEditor.getHeight();
    TextFitting::setFittedText (messageEditor, messageText, juce::Font (messageFontHeight), visibleHeight);

    if (signupLink.getHeight() <= 0)
        return;

    if (const auto font = signupLinkFont (signupLink.getButtonText(), signupLink.getLocalBounds()))
        signupLink.setFont (*font, false, juce::Justification::centred);
    else
        signupLink.setFont (juce::Font (20.0f, juce::Font::plain), true, juce::Justification::centred);
}

std::optional<juce::Font> WelcomeComponent::signupLinkFont (const juce::String& text,
                                                            juce::Rectangle<int> bounds)
{
    // The link's font follows its height (seven tenths of it) and it draws inside its bounds
    // less a pixel on either side. A text too long for that (the Japanese one) is shrunk to one
    // line rather than cut.
    const auto ownFont = juce::Font ((float)bounds.getHeight() * 0.7f);
    const auto fitted =
        TextFitting::fit (text, ownFont, (float)bounds.getWidth() - 2.0f, ownFont.getHeight(), 1);
    if (fitted.font.getHeight() < ownFont.getHeight())
        return fitted.font;
    return std::nullopt;
}

void WelcomeComponent::timerCallback()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (! loginButton.isVisible())
    {
        busyIndicator->setVisible (true);
        repaint();
    }
    stopTimer();
}

void WelcomeComponent::buttonClicked (juce::Button* button)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (button == &loginButton && broadcaster != nullptr)
        ActionMessage::send (*broadcaster, ActionMessage::Kind::login);
}

void WelcomeComponent::setLoginButtonVisible (bool visible)
{
    loginButton.setVisible (visible);
    signupLink.setVisible (visible);
    fitTexts();
    repaint();
}

void WelcomeComponent::setMessage (const juce::String& text, bool visible)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    messageText = text;
    fitTexts();
    messageEditor.setVisible (visible);
    repaint();
}

void WelcomeComponent::setBusyIndicatorVisible (bool visible)
{
    // The layout now decides: the start's one-shot timer must not show the indicator later.
    stopTimer();
    busyIndicator->setVisible (visible);
    repaint();
}

void WelcomeComponent::SignupLink::clicked()
{
    DesktopLauncher::openURL (getURL().toString (true));
}
