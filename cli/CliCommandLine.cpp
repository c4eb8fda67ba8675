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

    Invocation parse (const juce::StringArray& arguments)
    {
        Invocation result;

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

        for (int i = 1; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            if (argument == "--help" || argument == "-h")
                return Invocation{};
            else if (argument == "--json" && result.command == Command::status)
                result.json = true;
            else if (argument == "--all" && result.command == Command::update)
                result.all = true;
            else if (argument == "--no-wait" &&
                     (result.command == Command::install || result.command == Command::update ||
                      result.command == Command::uninstall))
                result.noWait = true;
            else if (argument.startsWith ("-"))
                result.error = "unknown option \"" + argument + "\" for " + word;
            else
                result.names.add (argument);

            if (result.error.isNotEmpty())
                return result;
        }

        const auto takesNames = result.command == Command::install || result.command == Command::update ||
                                result.command == Command::uninstall;

        if (! takesNames && ! result.names.isEmpty())
            result.error = word + " takes no product names";
        else if ((result.command == Command::install || result.command == Command::uninstall) &&
                 result.names.isEmpty())
            result.error = word + " needs at least one product name";
        else if (result.command == Command::update && result.all && ! result.names.isEmpty())
            result.error = "update takes either --all or product names";
        else if (result.command == Command::update && ! result.all && result.names.isEmpty())
            result.error = "update needs --all or at least one product name";

        return result;
    }

    juce::String helpText()
    {
        return R"(Usage: sandolo-cli COMMAND [OPTIONS]

Manages TESK products from a terminal or a script, with the same session, catalogue, downloads,
installer checks and removal as the TESK Sandolo window.

Commands:
  status [--json]         the signed-in account and every product it owns or may try:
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
  sign-in                 signs in to TESK ID in the web browser (not while the hub runs)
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
     reply): which products it owns is unknown
  11 --no-wait was given and another Sandolo client (a command or the TESK Sandolo window) is
     installing, updating or removing a product
)";
    }
} // namespace CliCommandLine
