#include "Main.h"

#include "AccessibilityBridge.h"
#include "DeploymentSettings.h"
#include "MachineSettings.h"
#include "MainLayoutComponent.h"
#include "MessageBoxLookAndFeel.h"
#include "MessageThreadWatchdog.h"
#include "SingleInstance.h"
#include "TeskIdAccessor.h"
#include "UserLanguage.h"
#include "WindowActivation.h"
#include "ZylHubDownloader.h"
#include "ZylHubLookAndFeel.h"
#include "ZylU_Resources.h"

#include <iostream>

Zyl_HubApplication::Zyl_HubApplication() = default;
Zyl_HubApplication::~Zyl_HubApplication() = default;

void Zyl_HubApplication::initialise (const juce::String&)
{
    // Without a display there is no window to open nor a message box to show a problem in:
    // say so on standard error and end, before anything else is set up.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "sandolo: cannot open the display "
                  << juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).quoted() << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // The machine's settings come first: they may name the deployment file. A malformed one
    // stops the hub, since running without a setting the administrator made is worse.
    juce::String problem;
    if (! MachineSettings::load (problem))
        return stopWithMessage (problem);
    if (! DeploymentSettings::loadFromBundle (problem))
        return stopWithMessage (problem);

    // One hub per user: a later launch hands its command line (the browser's sign-in redirect)
    // to the running hub. A launch that finds the hub starting up at the same moment hands it
    // over here and ends.
    instanceServer = std::make_unique<SingleInstance::Server> (SingleInstance::socketPath(),
                                                               [this] (const juce::String& commandLine)
                                                               { anotherInstanceStarted (commandLine); });
    if (! instanceServer->start())
    {
        const auto anotherHub = instanceServer->anotherHubIsRunning();
        auto instanceProblem = instanceServer->getProblem();
        instanceServer = nullptr;
        if (anotherHub)
        {
            handOverToRunningHub();
            return;
        }

        // Without the socket every later launch would open one more hub, and a sign-in redirect
        // would land in a new hub that knows nothing of the sign-in: say so and stop instead.
        if (instanceProblem.isEmpty())
            instanceProblem =
                "TESK Sandolo could not set up the connection that keeps it to one window per user.";

        // Said before the language is chosen: in English, as the platform gives it.
        return stopWithMessage (instanceProblem);
    }

    installTranslation (UserLanguage::get());
    stallWatchdog = MessageThreadWatchdog::startIfRequested();
    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " " + getApplicationVersion());
    accessibilityBridge = AccessibilityBridge::start (getApplicationName());
}

void Zyl_HubApplication::stopWithMessage (const juce::String& problem)
{
    std::cerr << problem << std::endl;
    setApplicationReturnValue (1);
    // Shown before the window exists: its icon drawn inside the box, not cut off at its corner.
    messageBoxLook = std::make_unique<MessageBoxLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (messageBoxLook.get());
    juce::NativeMessageBox::showAsync (juce::MessageBoxOptions()
                                           .withIconType (juce::MessageBoxIconType::WarningIcon)
                                           .withTitle (getApplicationName())
                                           .withMessage (problem)
                                           .withButton ("Quit"),
                                       [] (int) { quit(); });
}

void Zyl_HubApplication::handOverToRunningHub()
{
    // The browser's sign-in redirect is handed over; any other launch hands over empty text,
    // which brings the running hub's window to the front.
    const auto parameters = getCommandLineParameters();
    const auto commandLine =
        SignInRedirect::isHandedOver (parameters) ? parameters.toStdString() : std::string();
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        if (SingleInstance::forwardToRunningInstance (SingleInstance::socketPath(), commandLine))
        {
            if (commandLine.empty())
                std::cout << "TESK Sandolo is already open: its window was brought to the front."
                          << std::endl;
            break;
        }
        juce::Thread::sleep (100); // the running hub may not be listening yet
    }
    quit();
}

void Zyl_HubApplication::shutdown()
{
    // Transfers still receiving data end here and keep their partial files for the next start;
    // an installation still waiting for another client gives up.
    auto* downloads = ZylHubDownloader::getInstance();
    downloads->cancelTransfers();
    instanceServer = nullptr;
    accessibilityBridge = nullptr;
    mainWindow = nullptr;

    // An installation that runs (its installer open) holds all it uses, nothing of the window's
    // or the catalogue's: the process ends once it has ended and been recorded.
    downloads->waitForInstallations();
    stallWatchdog = nullptr;
    if (messageBoxLook != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    messageBoxLook = nullptr;
}

void Zyl_HubApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    if (mainWindow == nullptr)
        return;

    // Every later launch brings the window to the front: the user started the hub again, or
    // comes back from signing in in the browser. A window manager may refuse the framework's
    // plain request, so the platform asks it the way a task bar does.
    WindowActivation::bringToFront (*mainWindow);

    const auto redirect = parseRedirect (commandLine);
    if (! redirect.isSignIn)
        return;

    // Only a redirect that answers the sign-in this hub started may sign it in. Any other one
    // comes from an older Login click (or a sign-in this hub no longer remembers): its code is
    // dropped and the user is told to sign in again.
    if (! tesk::lumisto::authorizer::TeskIdAccessor::getInstance()->acceptsRedirectState (
            redirect.state.toStdString()))
    {
        mainWindow->signInRestarted();
        return;
    }

    mainWindow->doCode (redirect.code);
}

void Zyl_HubApplication::systemRequestedQuit()
{
    quit();
}

Zyl_HubApplication::Redirect Zyl_HubApplication::parseRedirect (const juce::String& commandLine)
{
    return SignInRedirect::parse (commandLine);
}

bool Zyl_HubApplication::isJapanese (const juce::String& userLanguage)
{
    return UserLanguage::isJapanese (userLanguage);
}

void Zyl_HubApplication::installTranslation (const juce::String& userLanguage)
{
    if (isJapanese (userLanguage))
    {
        const auto text = juce::String::fromUTF8 (Language::Japanese_txt, Language::Japanese_txtSize);
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (text, false));
    }
    else
    {
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (juce::String(), false));
    }
}

//==============================================================================
Zyl_HubApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, juce::Colours::lightgrey, DocumentWindow::closeButton, true)
{
    ZylHubLookAndFeel::applyLanguageTypeface (getLookAndFeel(), UserLanguage::get());
    setUsingNativeTitleBar (true);
    setContentOwned (new MainLayoutComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void Zyl_HubApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void Zyl_HubApplication::MainWindow::activeWindowStatusChanged()
{
    if (! isActiveWindow())
        return;

    if (auto* layout = dynamic_cast<MainLayoutComponent*> (getContentComponent()))
    {
        layout->checkOutsideChanges (true);
        // A page shown before the window had the focus could not take it then: it takes it now,
        // so that the keyboard works without a click first.
        layout->focusTopPage();
    }
}

void Zyl_HubApplication::MainWindow::signInRestarted()
{
    if (auto* layout = dynamic_cast<MainLayoutComponent*> (getContentComponent()))
        layout->showSignInRestarted();
}

void Zyl_HubApplication::MainWindow::doCode (const juce::String& code)
{
    if (auto* layout = dynamic_cast<MainLayoutComponent*> (getContentComponent()))
        layout->receiveSignInCode (code);
}
