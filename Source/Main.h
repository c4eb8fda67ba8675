#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The hub's application object: chooses the user-interface language, opens the one main
    window and hands the browser's sign-in redirect to it. */
class Zyl_HubApplication : public juce::JUCEApplication
{
public:
    Zyl_HubApplication() = default;

    const juce::String getApplicationName() override { return "TESK Sandolo"; }
    const juce::String getApplicationVersion() override { return "1.3.7"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    std::unique_ptr<juce::DocumentWindow> mainWindow;
};
