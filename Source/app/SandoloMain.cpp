#include "Main.h"
#include "SignInRedirect.h"
#include "SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

static juce::JUCEApplicationBase* createSandoloApplication()
{
    return new Zyl_HubApplication();
}

namespace
{
    const char* const helpText = R"(Usage: sandolo [qmhub://ADDRESS]

Opens the TESK Sandolo window: sign in to TESK ID, then install, update and uninstall the
products of the account. One hub runs per user: a later launch brings the running hub's window
to the front, hands it the browser's sign-in address (qmhub://oauth2?...) when it was given one,
and ends.

Options:
  --help, -h    this text
  --version     the version
  --activate    only bring the running hub's window to the front; exit status 3 when no hub
                is open (nothing is started then)

Any other option ends it with this text on standard error and exit status 2.

Standard error holds errors only; with the environment variable SANDOLO_DEBUG=1, diagnostics
("sandolo debug: ...") are written there too. sandolo-cli does the same from a terminal.

Exit status: 0 when the window was closed normally, 2 for an unknown option, 1 when the hub
could not start (no display, no deployment settings, a malformed /etc/sandolo/sandolo.conf, no
connection that keeps it to one window per user). See sandolo(1) and sandolo.conf(5).
)";

    const char* const alreadyOpenText =
        "TESK Sandolo is already open: its window was brought to the front.\n";

    /** The exit status of --activate when no hub is open. */
    constexpr int noHubOpen = 3;

    /** The exit status for an option the hub does not know. */
    constexpr int usageError = 2;

    /** Writes text on standard output; 0, or 1 with a message when it could not be written. */
    int writeOut (const std::string& text)
    {
        errno = 0;
        std::cout << text << std::flush;
        if (std::cout)
            return 0;

        const auto error = errno;
        std::cerr << "sandolo: could not write to standard output: "
                  << (error != 0 ? std::strerror (error) : "write error") << std::endl;
        return 1;
    }
} // namespace

int main (int argc, char* argv[])
{
    // Asked about itself, the hub answers and ends: no window, and nothing handed to a running hub.
    // An option it does not know ends it the same way, with the usage and status 2, before a
    // window opens or a running hub is asked anything.
    auto activateOnly = false;
    std::string unknownOption;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);
        if (argument == "--help" || argument == "-h")
            return writeOut (helpText);
        if (argument == "--version")
            return writeOut (std::string ("TESK Sandolo ") + JUCE_APPLICATION_VERSION_STRING + "\n");
        if (argument == "--activate")
            activateOnly = true;
        else if (argument.size() > 1 && argument[0] == '-' && unknownOption.empty())
            unknownOption = argument;
    }
    if (! unknownOption.empty())
    {
        std::cerr << "sandolo: unknown option \"" << unknownOption << "\"\n\n" << helpText << std::flush;
        return usageError;
    }

    // The framework would stop a second hub without passing its command line on (it cannot on
    // Linux), so a running hub is offered this launch first: the browser's sign-in redirect, or
    // empty text for any other launch, which only brings its window to the front. Nothing else
    // of a command line is handed over. Once the hub has taken it, this launch is done.
    const auto commandLine = SingleInstance::joinArguments (argc, argv);
    const auto handedOver = SignInRedirect::isHandedOver (commandLine) ? commandLine : juce::String();
    if (SingleInstance::forwardToRunningInstance (SingleInstance::socketPath(), handedOver.toStdString()))
        return handedOver.isEmpty() ? writeOut (alreadyOpenText) : 0;
    if (activateOnly)
        return noHubOpen;

    // The framework would fall back to ":0.0"; without a display named, there is none to open.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
    {
        std::cerr << "sandolo: cannot open the display (DISPLAY is not set)" << std::endl;
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &createSandoloApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**)argv);
}
