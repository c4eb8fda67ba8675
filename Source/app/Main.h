#pragma once

#include "SignInRedirect.h"

#include <juce_gui_extra/juce_gui_extra.h>

class AccessibilityBridge;
class MessageThreadWatchdog;

namespace SingleInstance
{
    class Server;
}

/** The hub's application object: chooses the user-interface language, opens the one main window,
    receives the command line of any later launch (the browser's sign-in redirect arrives that way)
    and quits when the window is closed. Every member runs on the message thread. */
class Zyl_HubApplication : public juce::JUCEApplication
{
public:
    Zyl_HubApplication();
    ~Zyl_HubApplication() override;

    const juce::String getApplicationName() override { return "TESK Sandolo"; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    /** One hub runs per user. On Linux that rule is kept by SingleInstance, whose lock is the
        user's own; the framework's lock would be shared by every user of the machine. */
    bool moreThanOneInstanceAllowed() override
    {
#if JUCE_LINUX
        return true;
#else
        return false;
#endif
    }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    /** A later launch's command line, handed over by SingleInstance: brings the window to the
        front (WindowActivation) whatever it says, then, for a sign-in redirect that answers this
        hub's sign-in, sends the code to the layout. */
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The hub's one window; its content is the main layout. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

        /** Once the window becomes active, the layout looks at what other clients did
            (MainLayoutComponent::checkOutsideChanges): the check that needs no file watch. */
        void activeWindowStatusChanged() override;

        /** Hands the code to the main layout (MainLayoutComponent::receiveSignInCode); dropped
            when the content is not the main layout. */
        void doCode (const juce::String& code);

        /** Tells the user on the sign-in page that a redirect answered a sign-in that was started
            again or has expired; dropped when the content is not the main layout. */
        void signInRestarted();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    /** What a command line says as a sign-in redirect. */
    using Redirect = SignInRedirect::Redirect;

    /** Reads a command line as a sign-in redirect. */
    static Redirect parseRedirect (const juce::String& commandLine);

    /** True when the user's language selects the Japanese user interface. */
    static bool isJapanese (const juce::String& userLanguage);

    /** Installs the translation for the user's language as the current mappings. */
    static void installTranslation (const juce::String& userLanguage);

    /** The main window, or nullptr before initialise and after shutdown. */
    MainWindow* getMainWindow() const
    {
        return mainWindow.get();
    }

private:
    void handOverToRunningHub();

    /** Writes the problem to the error stream, shows it and quits with status 1 once the user
        dismisses it: for faults that leave the hub unable to run. */
    void stopWithMessage (const juce::String& problem);

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<SingleInstance::Server> instanceServer;
    std::unique_ptr<MessageThreadWatchdog> stallWatchdog;     // benchmark only, see SANDOLO_STALL_WATCHDOG
    std::unique_ptr<AccessibilityBridge> accessibilityBridge; // null where there is no bus to publish on
    std::unique_ptr<juce::LookAndFeel> messageBoxLook;        // the stop message's, see stopWithMessage
};
