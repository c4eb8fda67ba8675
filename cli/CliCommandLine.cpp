#include "CliCommandLine.h"

namespace CliCommandLine
{
    namespace
    {
        struct Word
        {
            const char* text;
            Command command;
        };

        const Word commandWords[] = {
            { "status", Command::status },     { "install", Command::install },
            { "update", Command::update },     { "uninstall", Command::uninstall },
            { "sign-in", Command::signIn },    { "sign-out", Command::signOut },
            { "log", Command::log },           { "help", Command::help },
            { "--help", Command::help },       { "-h", Command::help },
            { "--version", Command::version }, { "--bash-completion", Command::bashCompletion },
        };

        /** The commands an option belongs to, as bits of (1 << Command). */
        constexpr unsigned bit (Command c)
        {
            return 1u << (unsigned)c;
        }
        constexpr unsigned changes =
            bit (Command::install) | bit (Command::update) | bit (Command::uninstall);
        constexpr unsigned runs =
            changes | bit (Command::status) | bit (Command::signIn) | bit (Command::signOut);

        /** Every option of the commands: the parser accepts exactly these, and the completion
            offers exactly these. */
        struct Option
        {
            const char* longName;
            const char* shortName; ///< or nullptr
            unsigned commands;
            bool takesValue;
        };

        const Option options[] = {
            { "--json", nullptr, runs | bit (Command::log), false },
            { "--quiet", "-q", runs, false },
            { "--verbose", "-v", runs, false },
            { "--yes", nullptr, runs, false },
            { "--dry-run", nullptr, changes, false },
            { "--no-wait", nullptr, changes, false },
            { "--all", nullptr, bit (Command::update), false },
            { "--no-browser", nullptr, bit (Command::signIn), false },
            { "--redirect-file", nullptr, bit (Command::signIn), true },
            { "--since", nullptr, bit (Command::log), true },
        };

        /** The commands that take product names. */
        constexpr unsigned takesNames = changes | bit (Command::log);

        const Option* optionNamed (const juce::String& text)
        {
            for (const auto& o : options)
                if (text == o.longName || (o.shortName != nullptr && text == o.shortName))
                    return &o;
            return nullptr;
        }
    } // namespace

    juce::String nameOf (Command command)
    {
        for (const auto& w : commandWords)
            if (w.command == command)
                return w.text;
        return {};
    }

    bool parseSince (const juce::String& text, juce::Time& result)
    {
        const auto value = text.trim();
        // A date alone: midnight, local time.
        if (value.length() == 10 && value[4] == '-' && value[7] == '-' &&
            value.removeCharacters ("-").length() == 8 &&
            value.removeCharacters ("-").containsOnly ("0123456789"))
        {
            const auto year = value.substring (0, 4).getIntValue();
            const auto month = value.substring (5, 7).getIntValue();
            const auto day = value.substring (8, 10).getIntValue();
            if (month < 1 || month > 12 || day < 1 || day > 31)
                return false;
            result = juce::Time (year, month - 1, day, 0, 0, 0, 0, true);
            return true;
        }
        // A full time: the framework's reader, after a check of the form it does not make itself.
        if (value.length() >= 19 && value[4] == '-' && value[7] == '-' && value[10] == 'T' &&
            value.substring (0, 10).removeCharacters ("-").containsOnly ("0123456789"))
        {
            const auto parsed = juce::Time::fromISO8601 (value);
            if (parsed.toMilliseconds() == 0)
                return false;
            result = parsed;
            return true;
        }
        return false;
    }

    Invocation parse (const juce::StringArray& arguments)
    {
        Invocation result;
        result.json = arguments.contains ("--json");

        if (arguments.isEmpty())
        {
            result.error = "no command given";
            return result;
        }

        const auto& word = arguments[0];
        const auto* known = std::find_if (std::begin (commandWords), std::end (commandWords),
                                          [&] (const Word& w) { return word == w.text; });

        if (known == std::end (commandWords))
        {
            result.error = "unknown command \"" + word + "\"";
            return result;
        }

        result.command = known->command;
        const auto commandBit = bit (result.command);

        bool quiet = false, verbose = false;
        if ((commandBit & (runs | bit (Command::log))) != 0)
            result.commandWord = nameOf (known->command);

        for (int i = 1; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            if (argument == "--help" || argument == "-h")
                return Invocation{};

            const auto* option = optionNamed (argument);
            if (option != nullptr && (option->commands & commandBit) != 0)
            {
                juce::String value;
                if (option->takesValue)
                {
                    if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                    {
                        result.error = juce::String (option->longName) + " needs a value";
                        return result;
                    }
                    value = arguments[++i];
                }

                const juce::String name (option->longName);
                if (name == "--json")
                    result.json = true;
                else if (name == "--quiet")
                    quiet = true;
                else if (name == "--verbose")
                    verbose = true;
                else if (name == "--yes")
                    result.yes = true;
                else if (name == "--dry-run")
                    result.dryRun = true;
                else if (name == "--no-wait")
                    result.noWait = true;
                else if (name == "--all")
                    result.all = true;
                else if (name == "--no-browser")
                    result.noBrowser = true;
                else if (name == "--redirect-file")
                    result.redirectFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
                else if (name == "--since" && ! parseSince (value, result.since))
                    result.error =
                        "--since takes a date (2026-12-01) or a time (2026-12-01T08:00:00Z), not \"" + value +
                        "\"";
            }
            else if (argument.startsWith ("-"))
                result.error = "unknown option \"" + argument + "\" for " + word;
            else
                result.names.add (argument);

            if (result.error.isNotEmpty())
                return result;
        }

        if (quiet && verbose)
            result.error = "-q and -v cannot be given together";
        else if (result.noBrowser && result.redirectFile != juce::File())
            result.error = "sign-in takes either --no-browser or --redirect-file";
        else if ((commandBit & takesNames) == 0 && ! result.names.isEmpty())
            result.error = word + " takes no product names";
        else if ((result.command == Command::install || result.command == Command::uninstall) &&
                 result.names.isEmpty())
            result.error = word + " needs at least one product name";
        else if (result.command == Command::update && result.all && ! result.names.isEmpty())
            result.error = "update takes either --all or product names";
        else if (result.command == Command::update && ! result.all && result.names.isEmpty())
            result.error = "update needs --all or at least one product name";

        result.verbosity = quiet ? Verbosity::quiet : verbose ? Verbosity::verbose : Verbosity::normal;
        return result;
    }

    juce::String bashCompletion (const juce::StringArray& productNames)
    {
        juce::StringArray commands;
        for (const auto& w : commandWords)
            commands.add (w.text);

        juce::String script;
        script
            << "# bash completion for sandolo-cli                                     -*- shell-script -*-\n"
               "# Made by \"sandolo-cli --bash-completion\" from the program's own table of commands and\n"
               "# options: do not edit.\n\n"
               "_sandolo_cli()\n{\n"
               "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" command=\"\" i\n"
               "    [ \"$COMP_CWORD\" -gt 0 ] && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
               "    COMPREPLY=()\n"
               "    if [ \"$COMP_CWORD\" -le 1 ]; then\n"
               "        mapfile -t COMPREPLY < <(compgen -W \""
            << commands.joinIntoString (" ") << "\" -- \"$cur\")\n"
            << "        return\n"
               "    fi\n"
               "    command=\"${COMP_WORDS[1]}\"\n"
               "    case \"$prev\" in\n";
        for (const auto& o : options)
            if (o.takesValue)
                script << "        " << o.longName
                       << (juce::String (o.longName) == "--redirect-file"
                               ? ")\n            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n          "
                                 "  return ;;\n"
                               : ")\n            return ;;\n");
        script << "    esac\n"
                  "    local options=\"--help\" names=()\n"
                  "    case \"$command\" in\n";

        juce::StringArray quotedNames;
        for (const auto& n : productNames)
            quotedNames.add ("\"" + n.toLowerCase().replace ("\"", "") + "\"");

        for (const auto& w : commandWords)
        {
            const auto b = bit (w.command);
            if ((b & (runs | bit (Command::log))) == 0)
                continue;
            juce::StringArray words;
            for (const auto& o : options)
                if ((o.commands & b) != 0)
                {
                    words.add (o.longName);
                    if (o.shortName != nullptr)
                        words.add (o.shortName);
                }
            words.add ("--help");
            script << "        " << w.text << ")\n            options=\"" << words.joinIntoString (" ")
                   << "\"";
            if ((b & takesNames) != 0)
                script << "\n            names=(" << quotedNames.joinIntoString (" ") << ")";
            script << " ;;\n";
        }
        script << "    esac\n"
                  "    if [[ \"$cur\" == -* ]]; then\n"
                  "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
                  "        return\n"
                  "    fi\n"
                  "    # Names with spaces (\"moxter 3\") are offered with the spaces escaped.\n"
                  "    local typed=\"${cur//\\\\/}\" name\n"
                  "    for name in \"${names[@]}\"; do\n"
                  "        [[ \"$name\" == \"$typed\"* ]] && COMPREPLY+=(\"${name// /\\\\ }\")\n"
                  "    done\n"
                  "} &&\n"
                  "    complete -F _sandolo_cli sandolo-cli\n";
        return script;
    }

    juce::String helpText()
    {
        return R"(Usage: sandolo-cli COMMAND [OPTIONS]

Manages TESK products from a terminal or a script, with the same session, catalogue, downloads,
installer checks and removal as the TESK Sandolo window.

Commands:
  status                  the signed-in account and every product it owns or may try:
                          owned or demo, installed version, published version, update available;
                          when the account's products could not be read, ownership is "unknown"
                          (never "demo") and the exit code says why (4 or 10)
  install [--no-wait] NAME...
                          downloads and installs products that are not installed yet
  update [--no-wait] --all
                          what the window's "Download all updates" does: installs every owned
                          product that is not installed and updates every one with a newer
                          published version (TESK Moxter 3 and TESK Moxter 3 Plugins are left
                          out; demos never take part)
  update [--no-wait] NAME...
                          updates the named installed products
  uninstall [--no-wait] [--yes] NAME...
                          removes installed products (asks for an administrator's password,
                          except when run as root); on a terminal it first asks "Uninstall
                          ...? [y/N]", unless --yes is given (without a terminal it never asks)
  sign-in                 signs in to TESK ID in the web browser (not while the hub runs;
                          without a display it ends at once: use --no-browser)
  sign-in --no-browser    prints the sign-in address to visit in a browser on any computer, then
                          reads from standard input the "qmhub://..." address the browser was
                          sent to (pasted from its address bar)
  sign-in --redirect-file F
                          the same, but waits for a script to write that address to the file F
                          (as one line, or without a line end once it is complete)
  sign-out                forgets the session on this computer and signs the browser out
  log [--since TIME] [NAME...]
                          the last 100 installations, updates and removals (and failed attempts)
                          of this user, by the window or by sandolo-cli, oldest first (each is
                          also in the system log, under "sandolo"); --since takes a date
                          (2026-12-01) or an ISO 8601 time, NAME keeps only those products
  help, --help            this text
  --version               the version
  --bash-completion       the bash completion script (installed as
                          /usr/share/bash-completion/completions/sandolo-cli)

One product is installed, updated or removed at a time for each user, whichever client does
it (this command, another one, the TESK Sandolo window): a command that meets another client at
work says so in one line and waits for it, then looks at the product again (one that the other
client installed meanwhile is not installed twice). With --no-wait (install, update, uninstall)
it ends with exit code 11 instead of waiting. A --dry-run neither waits nor ends busy: it
changes nothing, and tells what would be done as things are now.

Options of the commands above (log takes --json and --since):
  --json                  writes exactly one JSON document on standard output, also on failure
                          (schema 1: "schema", "command", "exitCode", "error" on failure; the
                          products with their "id"; see docs/cli-json.md and sandolo-cli(1))
  -q, --quiet             writes errors only
  -v, --verbose           also writes what is done on the way (addresses, folders)
  --yes                   uninstall removes without asking "Uninstall ...? [y/N]" on a terminal
                          (the administrator password is polkit's to ask; run as root instead);
                          the other commands ask nothing and accept it for scripts' sake
  --dry-run               (install, update, uninstall) says what would be downloaded, installed
                          or removed (for uninstall, the files) and changes nothing

A NAME is a product as the hub shows it ("TESK Corvina") or without "TESK " ("corvina"),
in any letter case.

Progress is drawn as a bar on a terminal and written as plain lines otherwise. Errors, and
only errors (besides uninstall's question on a terminal), are written as one line each on
standard error. With the environment variable
SANDOLO_DEBUG=1, diagnostics ("sandolo debug: ...") are written there too.

Exit codes:
  0  success
  1  another failure, or the output could not be written (a full disk, a closed output), or
     a removal was not confirmed, or the command was stopped by a signal (SIGINT, SIGTERM,
     SIGHUP)
  2  the command line is not understood
  3  not signed in (or TESK ID no longer accepts the session): run "sandolo-cli sign-in"
  4  no connection to the TESK services
  5  a download, its signature or length check, or its installer failed
  6  the administrator password was refused or cancelled
  7  unknown product, or a product the account neither owns nor may try
  8  the TESK Sandolo window is running (sign in there, or quit it first)
  9  no way to ask for administrator rights: no polkit service runs, or no authentication
     agent can ask (over ssh without a terminal, in a cron job); run it from a desktop
     session or a terminal, or as root
  10 TESK ID answered, but the account could not be read (an error status, an unreadable
     reply): which products it owns is unknown; or the update server answered, but its feed
     could not be read: what is published is unknown
  11 --no-wait was given and another Sandolo client (a command or the TESK Sandolo window) is
     installing, updating or removing a product

A malformed machine settings file (/etc/sandolo/sandolo.conf, or $SANDOLO_CONF) ends every
command with exit code 1 and an error naming the file and line; see sandolo.conf(5).
)";
    }
} // namespace CliCommandLine
