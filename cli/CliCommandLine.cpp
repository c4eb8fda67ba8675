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
            { "--version", Command::version },
        };
    } // namespace

    juce::String nameOf (Command command)
    {
        for (const auto& w : commandWords)
            if (w.command == command)
                return w.text;
        return {};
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

        const auto changes = result.command == Command::install || result.command == Command::update ||
                             result.command == Command::uninstall;
        const auto runs = changes || result.command == Command::status || result.command == Command::signIn ||
                          result.command == Command::signOut;
        bool quiet = false, verbose = false;
        if (runs)
            result.commandWord = nameOf (known->command);

        for (int i = 1; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            if (argument == "--help" || argument == "-h")
                return Invocation{};
            else if (argument == "--json" && runs)
                result.json = true;
            else if ((argument == "-q" || argument == "--quiet") && runs)
                quiet = true;
            else if ((argument == "-v" || argument == "--verbose") && runs)
                verbose = true;
            else if (argument == "--yes" && runs)
                result.yes = true;
            else if (argument == "--dry-run" && changes)
                result.dryRun = true;
            else if (argument == "--all" && result.command == Command::update)
                result.all = true;
            else if (argument == "--no-wait" && changes)
                result.noWait = true;
            else if (argument == "--no-browser" && result.command == Command::signIn)
                result.noBrowser = true;
            else if (argument == "--redirect-file" && result.command == Command::signIn)
            {
                if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                    result.error = "--redirect-file needs a file name";
                else
                    result.redirectFile =
                        juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]);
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
        else if (! changes && ! result.names.isEmpty())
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
  uninstall [--no-wait] NAME...
                          removes installed products (asks for an administrator's password,
                          except when run as root)
  sign-in                 signs in to TESK ID in the web browser (not while the hub runs;
                          without a display it ends at once: use --no-browser)
  sign-in --no-browser    prints the sign-in address to visit in a browser on any computer, then
                          reads from standard input the "qmhub://..." address the browser was
                          sent to (pasted from its address bar)
  sign-in --redirect-file F
                          the same, but waits for a script to write that address to the file F
                          (as one line, or without a line end once it is complete)
  sign-out                forgets the session on this computer and signs the browser out
  log                     the last 100 installations, updates and removals on this account,
                          by the window or by sandolo-cli, oldest first (each is also in the
                          system log, under "sandolo")
  help, --help            this text
  --version               the version

One product is installed, updated or removed at a time for each user, whichever client does
it (this command, another one, the TESK Sandolo window): a command that meets another client at
work says so in one line and waits for it, then looks at the product again (one that the other
client installed meanwhile is not installed twice). With --no-wait (install, update, uninstall)
it ends with exit code 11 instead of waiting.

Options of every command above:
  --json                  writes exactly one JSON document on standard output, also on failure
                          (schema 1: "schema", "command", "exitCode", "error" on failure; the
                          products with their "id"; see docs/cli-json.md and sandolo-cli(1))
  -q, --quiet             writes errors only
  -v, --verbose           also writes what is done on the way (addresses, folders)
  --yes                   answers yes to any confirmation, so that a script never waits on one
                          (the administrator password is polkit's to ask; run as root instead)
  --dry-run               (install, update, uninstall) says what would be downloaded, installed
                          or removed (for uninstall, the files) and changes nothing

A NAME is a product as the hub shows it ("TESK Corvina") or without "TESK " ("corvina"),
in any letter case.

Progress is drawn as a bar on a terminal and written as plain lines otherwise. Errors, and
only errors, are written as one line each on standard error. With the environment variable
SANDOLO_DEBUG=1, diagnostics ("sandolo debug: ...") are written there too.

Exit codes:
  0  success
  1  another failure, or the output could not be written (a full disk, a closed output)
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
