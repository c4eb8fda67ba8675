// sandolo-cli: the hub's products from a terminal or a script. See CliCommandLine::helpText.

#include "ChangeLog.h"
#include "CliCommandLine.h"
#include "CliCommands.h"
#include "CliConsole.h"
#include "CliResult.h"
#include "DeploymentSettings.h"
#include "MachineSettings.h"
#include "TeskIdAccessor.h"
#include "ZylHubDatabase.h"

#include <juce_events/juce_events.h>

namespace
{
    /** The command's exit code, or exitFailure with a message when its output could not be
        written: a script must not take a report it never received for a success. */
    int exitCodeAfterOutput (CliConsole& console, int exitCode)
    {
        const auto problem = console.outputProblem();
        if (problem.isEmpty())
            return exitCode;

        console.error ("could not write to standard output: " + problem);
        return exitCode == CliCommandLine::exitSuccess ? (int)CliCommandLine::exitFailure : exitCode;
    }

    /** Does the command off the main thread, which runs the message loop meanwhile, and ends
        that loop when done. */
    class CommandThread : public juce::Thread
    {
    public:
        CommandThread (const CliCommandLine::Invocation& invocationToRun, CliConsole& consoleToUse)
            : juce::Thread ("sandolo-cli")
            , invocation (invocationToRun)
            , console (consoleToUse)
        {
        }

        void run() override
        {
            {
                CliCommands commands (console);
                exitCode = commands.run (invocation);
                result = commands.getResult();
            }
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }

        std::atomic<int> exitCode{ CliCommandLine::exitFailure };
        CliResult result; ///< read once the thread has ended

    private:
        CliCommandLine::Invocation invocation;
        CliConsole& console;
    };
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    CliConsole console;
    const auto invocation = CliCommandLine::parse (arguments);

    // With --json, standard output carries the one document, written at the end whatever
    // happened (a script parses it even on failure).
    auto finish = [&] (CliResult result, int exitCode)
    {
        if (! invocation.json)
            return exitCodeAfterOutput (console, exitCode);

        result.command = invocation.commandWord;
        result.dryRun = invocation.dryRun;
        result.listsProducts = invocation.command == CliCommandLine::Command::install ||
                               invocation.command == CliCommandLine::Command::update ||
                               invocation.command == CliCommandLine::Command::uninstall;
        result.exitCode = exitCode;
        result.error = console.firstError();
        console.write (result.toJSON() + "\n");
        return exitCodeAfterOutput (console, exitCode);
    };

    if (invocation.error.isNotEmpty())
    {
        console.error (invocation.error + " (see \"sandolo-cli --help\")");
        return finish ({}, CliCommandLine::exitUsage);
    }
    if (invocation.command == CliCommandLine::Command::help)
    {
        console.write (CliCommandLine::helpText());
        return exitCodeAfterOutput (console, CliCommandLine::exitSuccess);
    }
    if (invocation.command == CliCommandLine::Command::version)
    {
        console.print ("sandolo-cli " JUCE_APPLICATION_VERSION_STRING);
        return exitCodeAfterOutput (console, CliCommandLine::exitSuccess);
    }

    console.setShown (! invocation.json && invocation.verbosity != CliCommandLine::Verbosity::quiet,
                      invocation.verbosity == CliCommandLine::Verbosity::verbose);

    if (invocation.command == CliCommandLine::Command::log)
    {
        // The history is this user's own file: no settings, no account, no connection.
        constexpr int recentCount = 100;
        const auto entries = ChangeLog::recentEntries (recentCount);
        console.print (entries.isEmpty() ? juce::String ("No installation, update or removal recorded yet")
                                         : entries.joinIntoString ("\n"));
        return exitCodeAfterOutput (console, CliCommandLine::exitSuccess);
    }

    juce::ScopedJuceInitialiser_GUI framework;

    juce::String problem;
    if (! MachineSettings::load (problem) || ! DeploymentSettings::loadFromBundle (problem))
    {
        console.error (problem);
        return finish ({}, CliCommandLine::exitFailure);
    }

    // Both are made on the message thread, as their contracts ask.
    ZylHubDatabase::getInstance();
    tesk::lumisto::authorizer::TeskIdAccessor::getInstance();

    CommandThread command (invocation, console);
    command.startThread();
    juce::MessageManager::getInstance()->runDispatchLoop();
    command.stopThread (-1);

    ZylHubDatabase::deleteInstance();
    return finish (command.result, command.exitCode);
}
