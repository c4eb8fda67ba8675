// sandolo-cli: the hub's products from a terminal or a script. See CliCommandLine::helpText.

#include "ChangeLog.h"
#include "ProductOperation.h"
#include "CliCommandLine.h"
#include "CliCommands.h"
#include "CliConsole.h"
#include "CliDocument.h"
#include "CliHistory.h"
#include "CliResult.h"
#include "DeploymentSettings.h"
#include "MachineSettings.h"
#include "TeskIdAccessor.h"
#include "ZylHubDatabase.h"

#include <juce_events/juce_events.h>

#include <limits>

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

    /** "log": the user's history, filtered by --since and product names, as text or in the
        result's "entries". The history is this user's own file: no settings, no account, no
        connection. */
    int showLog (const CliCommandLine::Invocation& invocation, CliConsole& console, CliResult& result)
    {
        // Names are those the other commands take; the history names products as the hub shows
        // them (older lines by installer identifier, which productNameFor turns into the name).
        juce::StringArray ids;
        for (const auto& name : invocation.names)
        {
            juce::String id;
            for (const auto& row : ZylHubDatabase::QmVsts())
                if (CliCommands::namesProduct (juce::String::fromUTF8 (row.name.c_str()), name))
                    id = juce::String::fromUTF8 (row.name.c_str());
            if (id.isEmpty())
            {
                console.error ("unknown product \"" + name + "\"");
                return CliCommandLine::exitUnknownProduct;
            }
            ids.add (id);
        }

        constexpr int recentCount = 100;
        juce::Array<CliHistory::Entry> shown;
        for (const auto& line : ChangeLog::recentEntries (std::numeric_limits<int>::max()))
        {
            CliHistory::Entry entry;
            if (! CliHistory::parse (line, entry))
                continue;
            if (invocation.since.toMilliseconds() != 0 && entry.time < invocation.since)
                continue;
            if (! ids.isEmpty() && ! ids.contains (ProductOperation::productNameFor (entry.product), true))
                continue;
            shown.add (entry);
        }
        if (shown.size() > recentCount)
            shown.removeRange (0, shown.size() - recentCount);

        juce::Array<juce::var> entries;
        juce::StringArray lines;
        for (const auto& entry : shown)
        {
            entries.add (CliHistory::toJSON (entry));
            lines.add (entry.line);
        }
        auto* extra = new juce::DynamicObject();
        extra->setProperty ("entries", entries);
        result.extra = juce::var (extra);

        console.print (lines.isEmpty() ? juce::String ("No installation, update or removal recorded yet")
                                       : lines.joinIntoString ("\n"));
        return CliCommandLine::exitSuccess;
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    CliConsole console;
    const auto invocation = CliCommandLine::parse (arguments);

    // With --json, standard output carries the one document, written at the end whatever
    // happened (a script parses it even on failure): from here on, a signal, an early exit or
    // an uncaught exception writes a failure document instead of leaving standard output empty.
    if (invocation.json)
        CliDocument::arm (invocation.commandWord);

    auto finish = [&] (CliResult result, int exitCode)
    {
        if (! invocation.json)
            return exitCodeAfterOutput (console, exitCode);

        result.command = invocation.commandWord;
        result.dryRun = invocation.dryRun;
        result.listsProducts = invocation.command == CliCommandLine::Command::install ||
                               invocation.command == CliCommandLine::Command::update ||
                               invocation.command == CliCommandLine::Command::uninstall;
        // A write that already failed makes the command fail: the document says so.
        if (const auto earlier = console.outputProblem(); earlier.isNotEmpty())
        {
            console.error ("could not write to standard output: " + earlier);
            if (exitCode == CliCommandLine::exitSuccess)
                exitCode = CliCommandLine::exitFailure;
        }
        result.exitCode = exitCode;
        result.error = console.firstError();
        if (const auto problem = CliDocument::deliver (result.toJSON()); problem.isNotEmpty())
        {
            console.error ("could not write to standard output: " + problem);
            return exitCode == CliCommandLine::exitSuccess ? (int)CliCommandLine::exitFailure : exitCode;
        }
        return exitCode;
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

    if (invocation.command == CliCommandLine::Command::bashCompletion)
    {
        juce::StringArray names;
        for (const auto& row : ZylHubDatabase::QmVsts())
            names.add (
                juce::String::fromUTF8 (row.name.c_str()).fromFirstOccurrenceOf ("TESK ", false, false));
        console.write (CliCommandLine::bashCompletion (names));
        return exitCodeAfterOutput (console, CliCommandLine::exitSuccess);
    }

    if (invocation.command == CliCommandLine::Command::log)
    {
        CliResult result;
        const auto exitCode = showLog (invocation, console, result);
        return finish (result, exitCode);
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
