// sandolo-cli: its command line and output forms, and the program end to end against the
// sandbox account server, the stand-in browser and the stand-in installer tools.

#include "AccountSandbox.h"
#include "ChangeLog.h"
#include "CliCommandLine.h"
#include "CliCommands.h"
#include "CliConsole.h"
#include "CliHistory.h"
#include "CliStatusReport.h"
#include "InstallSandbox.h"
#include "InstalledPackageBase.h"
#include "OperationLock.h"
#include "ShellTestSupport.h"
#include "SingleInstance.h"
#include "ToolRunner.h"
#include "YourProductComponent.h"
#include "ZylHubDatabase.h"
#include "ZylHubDownloader.h"
#include "ZylHubPageNames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace CliCommandLine;

// Each case gives an argument list and what parse must report for it. Both the error flag and the
// json flag are checked for every case, but command, names and the other flags only when the line
// is accepted, so the values a refused case carries are not compared.
TEST (CliCommandLine, ReadsEachCommandAndRefusesWhatItDoesNotKnow)
{
    // One row of the table: the arguments given, and the command, positional names and
    // json/all/error flags that parse must report. Dry-run is not a column, because it is checked
    // directly against whether the arguments contain --dry-run.
    struct Case
    {
        juce::StringArray arguments;
        Command command;
        juce::StringArray names;
        bool json, all, error;
    };

    // The rows show the rules. install and uninstall need a name, and update needs a name or --all
    // but not both. An unknown command and an empty line both fall back to help with an error.
    // --help after a command is help without one. --dry-run belongs only to install, update and
    // uninstall. -q and --verbose exclude each other. --redirect-file needs a value and is refused
    // with --no-browser, which is itself only for sign-in. --since takes a date and nothing else.
    const Case cases[] = {
        { { "status" }, Command::status, {}, false, false, false },
        { { "status", "--json" }, Command::status, {}, true, false, false },
        { { "install", "corvina", "TESK Wrenna" },
          Command::install,
          { "corvina", "TESK Wrenna" },
          false,
          false,
          false },
        { { "update", "--all" }, Command::update, {}, false, true, false },
        { { "update", "corvina" }, Command::update, { "corvina" }, false, false, false },
        { { "uninstall", "corvina" }, Command::uninstall, { "corvina" }, false, false, false },
        { { "sign-in" }, Command::signIn, {}, false, false, false },
        { { "sign-out" }, Command::signOut, {}, false, false, false },
        { { "log" }, Command::log, {}, false, false, false },
        { { "--version" }, Command::version, {}, false, false, false },
        { { "install", "--help" }, Command::help, {}, false, false, false },
        { {}, Command::help, {}, false, false, true },
        { { "remove", "corvina" }, Command::help, {}, false, false, true },
        { { "install" }, Command::install, {}, false, false, true },
        { { "uninstall" }, Command::uninstall, {}, false, false, true },
        { { "update" }, Command::update, {}, false, false, true },
        { { "update", "--all", "corvina" }, Command::update, { "corvina" }, false, true, true },
        { { "status", "corvina" }, Command::status, { "corvina" }, false, false, true },
        { { "install", "--json", "corvina" }, Command::install, { "corvina" }, true, false, false },
        { { "sign-in", "--all" }, Command::signIn, {}, false, false, true },
        { { "log", "corvina" }, Command::log, { "corvina" }, false, false, false },
        { { "log", "--json", "--since", "2026-12-01" }, Command::log, {}, true, false, false },
        { { "log", "--since", "yesterday" }, Command::log, {}, false, false, true },
        { { "log", "--since" }, Command::log, {}, false, false, true },
        { { "log", "--dry-run" }, Command::log, {}, false, false, true },
        { { "sign-out", "--json", "-q", "--yes" }, Command::signOut, {}, true, false, false },
        { { "uninstall", "--dry-run", "-v", "corvina" },
          Command::uninstall,
          { "corvina" },
          false,
          false,
          false },
        { { "status", "--dry-run" }, Command::status, {}, false, false, true },
        { { "sign-in", "--dry-run" }, Command::signIn, {}, false, false, true },
        { { "status", "-q", "--verbose" }, Command::status, {}, false, false, true },
        { { "sign-in", "--no-browser" }, Command::signIn, {}, false, false, false },
        { { "sign-in", "--redirect-file" }, Command::signIn, {}, false, false, true },
        { { "sign-in", "--no-browser", "--redirect-file", "r" }, Command::signIn, {}, false, false, true },
        { { "install", "--no-browser", "corvina" }, Command::install, {}, false, false, true },
    };

    // For an accepted line the command and names must match. For a refused one only the presence
    // of an error message matters, plus the json flag, so JSON output can still be chosen.
    for (const auto& c : cases)
    {
        const auto result = parse (c.arguments);
        // Names the failing case in gtest's output, because one test body runs every row.
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_EQ (result.error.isNotEmpty(), c.error) << result.error;
        // A usage error is still answered as JSON when --json was asked for.
        EXPECT_EQ (result.json, c.arguments.contains ("--json"));
        // Fields of a refused line are left unchecked; parse may fill them partly, as with {
        // "update", "--all", "corvina" }, whose row still lists the name and the all flag.
        if (! c.error)
        {
            EXPECT_EQ (result.command, c.command);
            EXPECT_EQ (result.names, c.names);
            EXPECT_EQ (result.json, c.json);
            EXPECT_EQ (result.all, c.all);
            // --dry-run is accepted wherever it appears, so the flag must simply mirror its
            // presence among the arguments.
            EXPECT_EQ (result.dryRun, c.arguments.contains ("--dry-run"));
        }
    }

    // A relative --redirect-file value is resolved against the current working directory at parse
    // time. Here "answer.txt" becomes <cwd>/answer.txt, and a trailing -q still sets quiet
    // verbosity.
    const auto options = parse ({ "sign-in", "--redirect-file", "answer.txt", "-q" });
    EXPECT_EQ (options.redirectFile, juce::File::getCurrentWorkingDirectory().getChildFile ("answer.txt"));
    EXPECT_EQ (options.verbosity, Verbosity::quiet);
    // -v is the short verbose form and may follow --all, as the options are order-independent.
    EXPECT_EQ (parse ({ "update", "--all", "-v" }).verbosity, Verbosity::verbose);

    // Every exit code is documented.
    for (const auto* line :
         { "0  success", "1  another failure, or the output could not be written", "3  not signed in",
           "4  no connection", "5  a download", "6  the administrator password", "7  unknown product",
           "8  the TESK Sandolo window", "9  no way to ask",
           "10 TESK ID answered, but the account could not be read", "11 --no-wait was given" })
        EXPECT_TRUE (helpText().contains (line)) << line;
}

// --no-wait is for commands that change what is installed: install, update in either form, and
// uninstall. It may stand before or after the names.
TEST (CliCommandLine, NoWaitBelongsToTheCommandsThatChangeWhatIsInstalled)
{
    // Each accepted form must give no error and must set noWait. It is placed first, in the middle
    // and last across the four lines.
    for (const auto& arguments : { juce::StringArray{ "install", "--no-wait", "corvina" },
                                   juce::StringArray{ "update", "--all", "--no-wait" },
                                   juce::StringArray{ "update", "corvina", "--no-wait" },
                                   juce::StringArray{ "uninstall", "--no-wait", "corvina" } })
    {
        const auto result = parse (arguments);
        EXPECT_TRUE (result.error.isEmpty() && result.noWait) << arguments.joinIntoString (" ");
    }
    // status and sign-out change nothing installed, so --no-wait there is a usage error.
    for (const auto& arguments :
         { juce::StringArray{ "status", "--no-wait" }, juce::StringArray{ "sign-out", "--no-wait" } })
        EXPECT_TRUE (parse (arguments).error.isNotEmpty()) << arguments.joinIntoString (" ");
    // Without the option noWait stays false, so a plain install waits for another client.
    EXPECT_FALSE (parse ({ "install", "corvina" }).noWait);
}

// --since accepts either a bare date or a full ISO 8601 time; any other form, however close, is
// refused.
TEST (CliCommandLine, SinceTakesADateOrAnISOTimeAndNothingElse)
{
    juce::Time time;
    // A bare date is midnight of that day in local time. juce::Time counts months from zero, so 11
    // is December, and the last argument true selects local time.
    ASSERT_TRUE (parseSince ("2026-12-01", time));
    EXPECT_EQ (time, juce::Time (2026, 11, 1, 0, 0, 0, 0, true));
    // A full time is compared in milliseconds against juce's own ISO 8601 reader, so the zone
    // suffix is honoured the same way.
    ASSERT_TRUE (parseSince ("2026-12-01T08:00:00Z", time));
    EXPECT_EQ (time.toMilliseconds(), juce::Time::fromISO8601 ("2026-12-01T08:00:00Z").toMilliseconds());
    // Refused: the empty string, a word, month 13, a one-digit day, slashes, and a space in place
    // of the T between date and time.
    for (const auto* bad : { "", "yesterday", "2026-13-01", "2026-12-1", "12/01/2026", "2026-12-01 08:00" })
        EXPECT_FALSE (parseSince (bad, time)) << bad;
}

// History lines are read back field by field. Quoted values are unescaped, "-" means no version,
// and a line lacking the time or the required fields is rejected.
TEST (CliHistory, ReadsTheLinesTheHistoryWritesQuotesAndAll)
{
    CliHistory::Entry entry;
    // The reason is quoted and holds escaped quotes and an '=' sign. The parser must not end the
    // value at the inner quote or split at the '='.
    ASSERT_TRUE (
        CliHistory::parse ("2026-12-13T09:12:44.120Z user=dana program=sandolo-cli product=Corvina "
                           "before=1.1.0 after=1.1.0 result=failed reason=\"rights \\\"refused\\\" = no\"",
                           entry));
    // Milliseconds are compared, so the .120 fraction of the time must survive parsing.
    EXPECT_EQ (entry.time.toMilliseconds(),
               juce::Time::fromISO8601 ("2026-12-13T09:12:44.120Z").toMilliseconds());
    EXPECT_EQ (entry.user, "dana");
    EXPECT_EQ (entry.product, "Corvina");
    EXPECT_EQ (entry.versionBefore, "1.1.0");
    EXPECT_EQ (entry.result, "failed");
    EXPECT_EQ (entry.reason, "rights \"refused\" = no");

    // A numeric zone offset instead of Z is accepted, and "before=-" parses to an empty
    // versionBefore.
    ASSERT_TRUE (CliHistory::parse ("2026-12-13T09:12:44.120+09:00 user=dana program=Sandolo product=Wrenna "
                                    "before=- after=1.8.0 result=installed",
                                    entry));
    EXPECT_TRUE (entry.versionBefore.isEmpty());
    // In JSON an empty version becomes null (void), and an absent reason is left out entirely
    // rather than written as an empty string.
    EXPECT_TRUE (CliHistory::toJSON (entry)["versionBefore"].isVoid());
    EXPECT_FALSE (CliHistory::toJSON (entry).hasProperty ("reason"));

    // What the history escapes so that no entry spans two lines reads back as it was recorded.
    ChangeLog::Change change;
    change.productId = "TESK Corvina";
    change.versionAfter = juce::String::fromUTF8 ("1.2\xe2\x80\xa8"
                                                  "0 \\u2028 \"x\"");
    change.result = "installed";
    // describe writes the fields without a time, so a timestamp is prepended to make a full
    // history line.
    ASSERT_TRUE (
        CliHistory::parse ("2026-12-13T09:12:44Z " + ChangeLog::describe (change, "dana", "Sandolo"), entry));
    EXPECT_EQ (entry.versionAfter, change.versionAfter);
    EXPECT_EQ (entry.product, "TESK Corvina");

    // Rejected lines: empty, a line with no fields, a time with only a user (no product or
    // result), and fields with no leading time.
    for (const auto* bad :
         { "", "not a line", "2026-12-13T09:12:44Z user=dana", "user=dana product=X result=failed" })
        EXPECT_FALSE (CliHistory::parse (bad, entry)) << bad;
}

/** The completion script as bash runs it: what it offers for the words typed so far. */
static juce::StringArray completionsOf (const juce::File& script, const juce::StringArray& words)
{
    // $0 is the script, which is sourced. "$@" is the program name followed by the typed words, so
    // COMP_CWORD = $# - 1 indexes the last word: for { "install", "cor" }, COMP_WORDS has three
    // entries and COMP_CWORD is 2. COMPREPLY is then printed one entry per line.
    juce::StringArray arguments{ "-c",
                                 "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _sandolo_cli; "
                                 "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                 script.getFullPathName(), "sandolo-cli" };
    arguments.addArray (words);
    // ToolRunner::run splits bash's output into lines; the exit status is not checked, so an empty
    // list is the only sign of a failing script.
    auto lines = ToolRunner::run ("bash", arguments).lines;
    // printf with an empty COMPREPLY still prints one empty line, which would otherwise count as a
    // completion.
    lines.removeEmptyStrings();
    return lines;
}

// The bash completion script is generated from the catalogue's product names and checked against
// both the parser and the help text, so an option added in one place but not the others fails
// here.
TEST (CliCommandLine, CompletionOffersEveryOptionOfTheHelpAndTheProductNames)
{
    TestSupport::TemporaryDir dir;
    const auto script = dir / "sandolo-cli";
    juce::StringArray names;
    // Completions use names without the maker's prefix, so the prefix is dropped here just as the
    // script is meant to offer them.
    for (const auto& row : ZylHubDatabase::QmVsts())
        names.add (juce::String (row.name).fromFirstOccurrenceOf ("TESK ", false, false));
    // Written with "\n" line ends so bash reads the generated script as it would be installed.
    ASSERT_TRUE (script.replaceWithText (bashCompletion (names), false, false, "\n"));

    const juce::StringArray commands{
        "status", "install", "update", "uninstall", "sign-in", "sign-out", "log"
    };
    // Only commands begin with "s", and they come back in the order the script lists them.
    EXPECT_EQ (completionsOf (script, { "s" }), juce::StringArray ({ "status", "sign-in", "sign-out" }));

    // Every option the help names completes somewhere: after a command, or as the first word.
    juce::StringArray offered = completionsOf (script, { "-" });
    // For each command, the options offered after "-" are collected. Each one must also parse
    // cleanly when given a value or a name where it needs one.
    for (const auto& command : commands)
    {
        const auto options = completionsOf (script, { command, "-" });
        // ... and every option offered after a command is one the command takes.
        for (const auto& option : options)
        {
            // Builds the shortest valid line for the option: --redirect-file and --since need a
            // value, and install, uninstall and update need a name, except update with --all,
            // since --all plus a name is an error.
            auto arguments = juce::StringArray{ command, option };
            if (option == "--redirect-file")
                arguments.add ("answer");
            if (option == "--since")
                arguments.add ("2026-12-01");
            if (command == "install" || command == "uninstall" || (command == "update" && option != "--all"))
                arguments.add ("corvina");
            const auto parsed = parse (arguments);
            EXPECT_TRUE (parsed.error.isEmpty()) << arguments.joinIntoString (" ") << ": " << parsed.error;
        }
        offered.addArray (options);
    }
    // Options are taken from the help text after its brackets, parentheses, commas and quotes
    // become spaces. A word counts when it starts with '-', is longer than one character and holds
    // only lowercase letters and dashes, so "-q" and "--no-browser" qualify and a lone "-" does
    // not.
    juce::StringArray inHelp;
    for (auto word :
         juce::StringArray::fromTokens (helpText().replaceCharacters (",()[]\"", "      "), " \n", ""))
        if (word.startsWith ("-") && word.length() > 1 && word.containsOnly ("-abcdefghijklmnopqrstuvwxyz"))
            inHelp.addIfNotAlreadyThere (word);
    // Guards the extraction itself: if the help text's layout changed so that nothing was found,
    // the loop below would pass vacuously.
    ASSERT_TRUE (inHelp.contains ("--no-browser") && inHelp.contains ("-q")) << inHelp.joinIntoString (" ");
    for (const auto& option : inHelp)
        EXPECT_TRUE (offered.contains (option)) << option << " is in --help but never completes";

    // Product names, one with a space escaped as the shell needs it, and files after --redirect-file.
    EXPECT_EQ (completionsOf (script, { "install", "cor" }), juce::StringArray ({ "corvina" }));
    // Names with spaces come back escaped with backslashes as the shell needs them; the prefix
    // "moxter" matches two products, and both are offered.
    EXPECT_EQ (completionsOf (script, { "uninstall", "moxter" }),
               juce::StringArray ({ "moxter\\ 3", "moxter\\ 3\\ plugins" }));
    EXPECT_EQ (completionsOf (script, { "log", "wre" }), juce::StringArray ({ "wrenna" }));
    // status takes no product names, so nothing is offered after it.
    EXPECT_TRUE (completionsOf (script, { "status", "cor" }).isEmpty());
    // After --redirect-file the script completes file names: the path with its last three
    // characters dropped completes to the full path.
    EXPECT_EQ (completionsOf (
                   script, { "sign-in", "--redirect-file", script.getFullPathName().dropLastCharacters (3) }),
               juce::StringArray (script.getFullPathName()));
}

// Matching is exact apart from case and an optional leading maker's prefix. A partial name, a
// longer product's prefix and the empty string never match.
TEST (CliCommandLine, ProductNamesMatchWithOrWithoutTheMakersPrefixInAnyCase)
{
    EXPECT_TRUE (CliCommands::namesProduct ("TESK Corvina", "TESK Corvina"));
    EXPECT_TRUE (CliCommands::namesProduct ("TESK Corvina", "corvina"));
    EXPECT_TRUE (CliCommands::namesProduct ("TESK Moxter 3 Plugins", "moxter 3 plugins"));
    EXPECT_FALSE (CliCommands::namesProduct ("TESK Moxter 3 Plugins", "Moxter 3"));
    EXPECT_FALSE (CliCommands::namesProduct ("TESK Corvina", "corv"));
    EXPECT_FALSE (CliCommands::namesProduct ("TESK Corvina", ""));
}

// toJSON writes every field and uses null where a version is unknown; toText writes aligned
// columns and states when published versions could not be read.
TEST (CliStatusReport, JSONCarriesEveryFieldWithNullForUnknownVersions)
{
    CliStatusReport report;
    report.signedIn = true;
    report.accountName = "Dana Demo";
    report.accountEmail = "demo@tesk.example";
    // Positional rows: the second product is neither owned nor installed and has no versions,
    // which is what makes it a demo with null versions below.
    report.products = { { "TESK Corvina", true, true, "1.1.0", "1.2.0", true, "Corvina" },
                        { "TESK Fjordan", false, false, {}, {}, false, "Fjordan" } };

    const auto json = juce::JSON::parse (report.toJSON());
    EXPECT_TRUE ((bool)json["account"]["signedIn"]);
    EXPECT_EQ (json["account"]["email"].toString(), "demo@tesk.example");
    // connected is never set in this test, yet must come out true, so that is the report's
    // default.
    EXPECT_TRUE ((bool)json["connected"]);

    // "id" is the short product id, distinct from the display name carried in the same row.
    const auto& corvina = json["products"][0];
    EXPECT_EQ (corvina["id"].toString(), "Corvina");
    EXPECT_EQ (corvina["status"].toString(), "owned");
    EXPECT_EQ (corvina["installedVersion"].toString(), "1.1.0");
    EXPECT_EQ (corvina["publishedVersion"].toString(), "1.2.0");
    EXPECT_TRUE ((bool)corvina["updateAvailable"]);

    const auto& fjordan = json["products"][1];
    EXPECT_EQ (fjordan["status"].toString(), "demo");
    EXPECT_FALSE ((bool)fjordan["installed"]);
    // An empty version is written as JSON null, which juce reads back as void, not as an empty
    // string.
    EXPECT_TRUE (fjordan["installedVersion"].isVoid());
    EXPECT_TRUE (fjordan["publishedVersion"].isVoid());

    // Text form: an account line first, then one row per product with padded columns for name,
    // status, installed and published versions, and an update note.
    const auto lines = juce::StringArray::fromLines (report.toText());
    EXPECT_EQ (lines[0], "Signed in as Dana Demo <demo@tesk.example>");
    EXPECT_TRUE (lines.contains ("TESK Corvina  owned   1.1.0      1.2.0      update available"))
        << report.toText();
    // feedRead defaults to true; the rest of this test turns it off.
    EXPECT_TRUE ((bool)json["feedRead"]);

    // A feed that could not be read: what is published is unknown, and the report says so.
    report.feedRead = false;
    // The problem text is quoted inside parentheses in the text report, and the line states
    // plainly that published versions are unknown.
    report.feedProblem = "the update server answered with status 503";
    EXPECT_FALSE ((bool)juce::JSON::parse (report.toJSON())["feedRead"]);
    const auto unread = juce::StringArray::fromLines (report.toText());
    EXPECT_TRUE (
        unread.contains ("The update feed could not be read (the update server answered with status 503): "
                         "published versions are not known"))
        << report.toText();
    // When the feed is unread, a missing installed version still shows "-", while the unknown
    // published version shows "?".
    EXPECT_TRUE (unread.contains ("TESK Fjordan  demo    -          ?")) << report.toText();
}

namespace
{
    /** The document as python3's parser reads it (which refuses control characters in strings
        and escapes JSON does not define), written back for juce::JSON; void when it refuses. */
    juce::var strictlyParsed (const juce::String& text)
    {
        // The text goes through python3's json module, which refuses raw control characters in
        // strings. Whatever it accepts is dumped back without ASCII escaping and read by
        // juce::JSON, so callers can compare the values strict readers actually see.
        TestSupport::TemporaryDir dir;
        const auto in = dir / "output.json", out = dir / "again.json";
        in.replaceWithText (text);
        const auto result = ToolRunner::run (
            "python3", { "-c",
                         "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); "
                         "open(sys.argv[2], 'w', encoding='utf-8').write(json.dumps(d, ensure_ascii=False))",
                         in.getFullPathName(), out.getFullPathName() });
        // A non-zero python exit, meaning the document was refused, gives void, which isStrictJSON
        // reads as false.
        return result.exitStatus == 0 ? juce::JSON::parse (out.loadFileAsString()) : juce::var();
    }

    // True when python3's strict parser accepted the text.
    bool isStrictJSON (const juce::String& text)
    {
        return ! strictlyParsed (text).isVoid();
    }
} // namespace

// The hostile string covers a quote, a backslash, a slash, every C0 control from 1 to 31, DEL, and
// a two-, three- and four-byte UTF-8 character, so each escaping rule of the writer is exercised.
TEST (CliStatusReport, JSONEscapesEveryControlCharacterInNames)
{
    juce::String hostile ("a\"b\\c/");
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        hostile += juce::String::charToString (c);
    hostile += juce::String::charToString (0x7f);
    hostile += juce::String::fromUTF8 ("\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb9"); // e acute, U+2028, U+1F3B9

    CliStatusReport report;
    report.signedIn = true;
    report.accountName = hostile;
    report.accountEmail = "bell\a@tesk.example";
    report.products = { { hostile, true, true, "1.0\a", "1.1\x1b[31m", true, hostile } };

    // The same hostile text is placed in names, the email and versions, so each field goes through
    // the same escaping.
    const auto json = report.toJSON();
    EXPECT_TRUE (isStrictJSON (json)) << json;
    EXPECT_FALSE (json.contains ("\\a")) << json;
    EXPECT_TRUE (json.contains ("\\u0007")) << json;

    // After the strict round trip every value must equal the original exactly, so escaping loses
    // nothing.
    const auto parsed = strictlyParsed (json);
    EXPECT_EQ (parsed["account"]["name"].toString(), hostile);
    EXPECT_EQ (parsed["account"]["email"].toString(), "bell\a@tesk.example");
    EXPECT_EQ (parsed["products"][0]["name"].toString(), hostile);
    EXPECT_EQ (parsed["products"][0]["publishedVersion"].toString(), "1.1\x1b[31m");

    // What is no Unicode character (a lone surrogate, as decoded from the bytes ED A0 80 of a
    // typed name) is written as U+FFFD, never as an escape strict readers refuse.
    CliStatusReport lone;
    lone.signedIn = true;
    // Both a high surrogate (0xd800) and a low one (0xdfff) stand alone here, with no partner to
    // form a pair.
    lone.accountName = "a" + juce::String::charToString (0xd800) + "b" + juce::String::charToString (0xdfff);
    const auto loneJson = lone.toJSON();
    EXPECT_FALSE (loneJson.containsIgnoreCase ("\\ud8") || loneJson.containsIgnoreCase ("\\udf")) << loneJson;
    EXPECT_TRUE (loneJson.contains ("\"a\\ufffdb\\ufffd\"")) << loneJson;

    // The plain forms are strict too: no products, nobody signed in.
    EXPECT_TRUE (isStrictJSON (CliStatusReport().toJSON())) << CliStatusReport().toJSON();
}

// barText takes a label, a fraction, a bar width and an animation step. A negative fraction means
// the total length is unknown.
TEST (CliConsole, BarShowsTheFractionOrAMovingBlockWhenTheLengthIsUnknown)
{
    // Half of a 10-wide bar gives five '#' and five '-'. The percentage is right-aligned, so "50%"
    // is preceded by two spaces where "100%" has one.
    EXPECT_EQ (CliConsole::barText ("Downloading X", 0.5, 10, 0), "Downloading X  [#####-----]  50%");
    // A fraction above 1 is clamped: a full 4-wide bar and 100%, never 200%.
    EXPECT_EQ (CliConsole::barText ("X", 2.0, 4, 0), "X  [####] 100%");
    // With an unknown length a two-character '=' block is drawn at the step's offset and no
    // percentage is shown; step 3 moves the block three columns right.
    EXPECT_EQ (CliConsole::barText ("X", -1.0, 10, 0), "X  [==        ]");
    EXPECT_EQ (CliConsole::barText ("X", -1.0, 10, 3), "X  [   ==     ]");
}

//==============================================================================
namespace
{
    /** The sandolo-cli program in a private home, with the sandbox server (publishing a private
        copy of the sample installers), the stand-in browser and installer tools, and the hub
        binary as the browser's redirect handler. */
    class CliEndToEnd : public ::testing::Test
    {
    protected:
        // Result of one finished run: exit status, standard output, and standard error with the
        // framework's version banner removed.
        struct Run
        {
            // -1 marks a run whose status was never filled in.
            int exitCode = -1;
            juce::String out, err;
        };

        // home must be declared before installers, because installers' initializer copies into
        // home. Members are built in declaration order, so reordering would use an unconstructed
        // directory.
        TestSupport::TemporaryDir home;
        juce::File installers = copyOfSampleInstallers();
        // The sandbox publishes the private copy, so a test can alter an installer (as one appends
        // to an image below) without touching the build's samples or other tests.
        AccountSandbox sandbox{ { "--downloads", installers.getFullPathName() } };
        juce::File cli = TestSupport::binaryDir().getChildFile ("bin/sandolo-cli");
        // Made in SetUp rather than as a member initializer, so it can follow the ASSERTs that the
        // program and the server are available.
        std::unique_ptr<ShellTestSupport::SandboxHome> sandboxHome;

        juce::File copyOfSampleInstallers()
        {
            // The copy is created inside home and goes away with it.
            const auto copy = home / "installers";
            TestSupport::binaryDir().getChildFile ("sandbox-installers").copyDirectoryTo (copy);
            return copy;
        }

        // The ASSERTs end the test before any environment is set up when the program was not built
        // or the sandbox server did not start.
        void SetUp() override
        {
            ASSERT_TRUE (cli.existsAsFile());
            ASSERT_TRUE (sandbox.baseURL.isNotEmpty());

            // The environment points receipts, the install root and the machine settings file into
            // home. It runs the privileged helper directly and leaves the installer application
            // empty, unless a test sets them itself.
            sandboxHome = std::make_unique<ShellTestSupport::SandboxHome> (
                home.get(), sandbox.baseURL,
                std::vector<ShellTestSupport::SandboxHome::Variable>{
                    { "SANDOLO_RECEIPTS_DIR", (home / "receipts").getFullPathName() },
                    { "SANDOLO_SANDBOX_ROOT", (home / "root").getFullPathName() },
                    { "SANDOLO_PRIVILEGED_HELPER_MODE", "direct" },
                    { "SANDOLO_INSTALLER_APP", {} },
                    // The computer's own settings never reach a test; a test writes its own.
                    { "SANDOLO_CONF", machineSettings().getFullPathName() } });
            (home / "receipts").createDirectory();
            (home / "root").createDirectory();
        }

        // Rewrites the deployment the program reads, so later runs talk to another server, such as
        // a closed port or a second sandbox.
        void pointDeploymentAt (const juce::String& baseURL) { sandboxHome->pointDeploymentAt (baseURL); }

        // The machine settings path; the file need not exist, and tests that need settings write
        // it.
        juce::File machineSettings() const { return home / "sandolo.conf"; }

        /** Runs a command with --json and checks the one document it writes against the published
            schema, and its exit code against the process's; returns the document. */
        juce::var jsonRun (juce::StringArray arguments)
        {
            // Every JSON run gets --json appended here, so callers pass only the command.
            arguments.add ("--json");
            const auto run = cliRun (arguments);
            const auto document = home / "document.json";
            document.replaceWithText (run.out);
            // Validates the output against the schema published in docs with python3's jsonschema;
            // a non-zero status fails the test and shows the validator's message.
            const auto check = ToolRunner::run (
                "python3",
                { "-c",
                  "import json, sys, jsonschema\n"
                  "schema = json.load(open(sys.argv[1]))\n"
                  "jsonschema.validate(json.load(open(sys.argv[2])), schema)\n",
                  TestSupport::sourceDir().getChildFile ("docs/cli-json.schema.json").getFullPathName(),
                  document.getFullPathName() });
            EXPECT_EQ (check.exitStatus, 0) << arguments.joinIntoString (" ") << "\n"
                                            << run.out << "\n"
                                            << check.lines.joinIntoString ("\n");
            const auto parsed = juce::JSON::parse (run.out);
            // The document's exitCode must equal the process's real exit status.
            EXPECT_EQ ((int)parsed["exitCode"], run.exitCode) << run.out;
            // The document's error must equal the first stderr line with its program prefix
            // removed. When stderr holds no such line, both sides are empty, since a missing
            // property reads as an empty string.
            EXPECT_EQ (parsed["error"].toString(),
                       run.err.fromFirstOccurrenceOf ("sandolo-cli: ", false, false)
                           .upToFirstOccurrenceOf ("\n", false, false))
                << run.err;
            return parsed;
        }

        /** The results of a document's products, as "id:result" in order. */
        static juce::StringArray resultsOf (const juce::var& document)
        {
            juce::StringArray results;
            // A document without a products array gives an empty list instead of failing.
            if (auto* products = document["products"].getArray())
                for (auto& p : *products)
                    results.add (p["id"].toString() + ":" + p["result"].toString());
            return results;
        }

        /** Runs sandolo-cli to its end with standard output and standard error apart, and the
            file as its standard input when one is given. */
        Run cliRun (const juce::StringArray& arguments, const juce::File& input = {})
        {
            // exec replaces the shell, so the status ToolRunner sees is the program's own. $0 is
            // the program path, and "$@" passes the arguments unsplit. Standard error goes to a
            // file so it stays apart from standard output.
            const auto errors = home / "stderr.txt";
            juce::StringArray shellArguments{
                "-c",
                "exec \"$0\" \"$@\" 2>\"" + errors.getFullPathName() + "\"" +
                    (input != juce::File() ? " <\"" + input.getFullPathName() + "\"" : juce::String()),
                cli.getFullPathName()
            };
            shellArguments.addArray (arguments);

            // Output is rejoined with "\n", so the final line end is lost; callers compare against
            // text without a trailing newline.
            const auto result = ToolRunner::run ("/bin/sh", shellArguments);
            Run run;
            run.exitCode = result.exitStatus;
            run.out = result.lines.joinIntoString ("\n");
            // A debug build's framework announces its version on standard error first.
            juce::StringArray errorLines;
            errorLines.addLines (errors.loadFileAsString());
            errorLines.removeEmptyStrings();
            // The banner line is rebuilt from the running framework's own version string, so it is
            // removed exactly and no other stderr line is touched.
            errorLines.removeString (
                "JUCE v" + juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("v", false, false));
            run.err = errorLines.joinIntoString ("\n");
            return run;
        }

        // Runs status --json and expects success and a document strict readers accept; used once
        // the account is signed in.
        juce::var statusJSON()
        {
            const auto run = cliRun ({ "status", "--json" });
            EXPECT_EQ (run.exitCode, exitSuccess) << run.err;
            EXPECT_TRUE (isStrictJSON (run.out)) << run.out;
            return juce::JSON::parse (run.out);
        }

        // Looks a product up by its display name; an empty var if it is absent, so field reads on
        // it yield void.
        static juce::var product (const juce::var& status, const juce::String& name)
        {
            if (auto* products = status["products"].getArray())
                for (auto& p : *products)
                    if (p["name"].toString() == name)
                        return p;
            return {};
        }

        /** Starts sandolo-cli without waiting for it; its standard output and error go to
            <tag>.out and <tag>.err in the home. */
        std::unique_ptr<juce::ChildProcess> cliStart (const juce::StringArray& arguments,
                                                      const juce::String& tag)
        {
            // ChildProcess takes a full argv, so /bin/sh leads the list. Output goes to <tag>.out
            // and <tag>.err so the test can poll them while the program runs.
            juce::StringArray shellArguments{ "/bin/sh", "-c",
                                              "exec \"$0\" \"$@\" >\"" +
                                                  (home / (tag + ".out")).getFullPathName() + "\" 2>\"" +
                                                  (home / (tag + ".err")).getFullPathName() + "\"",
                                              cli.getFullPathName() };
            shellArguments.addArray (arguments);
            auto process = std::make_unique<juce::ChildProcess>();
            // Stream flags 0: nothing is read through the ChildProcess, since both streams already
            // go to files. A failed start returns nullptr, which callers assert against.
            if (! process->start (shellArguments, 0))
                return nullptr;
            return process;
        }

        // Output read so far, trimmed so that a trailing newline does not defeat endsWith checks.
        juce::String outputOf (const juce::String& tag)
        {
            return (home / (tag + ".out")).loadFileAsString().trim();
        }

        /** Installs an older version with the stand-in tools, as if the hub had done it before. */
        void preinstall (const juce::String& image)
        {
            // Mounts the image, installs each .pkg found anywhere inside it, then detaches. The
            // tools' statuses are not checked; the tests read receipts afterwards instead.
            const auto mount = home / "mount";
            ToolRunner::run ("hdiutil", { "attach", "-mountpoint", mount.getFullPathName(),
                                          installers.getChildFile (image).getFullPathName() });
            for (auto& package : mount.findChildFiles (juce::File::findFiles, true, "*.pkg"))
                ToolRunner::run ("installer", { "-pkg", package.getFullPathName(), "-target", "/" });
            ToolRunner::run ("hdiutil", { "detach", mount.getFullPathName() });
        }
    };
} // namespace

// The steps run in one sequence, so each depends on the state the previous ones left: the session,
// the installed versions and the history.
SANDOLO_DISPLAY_TEST_F (CliEndToEnd, SignsInInstallsUpdatesAndUninstallsThroughTheSandbox)
{
    // Each refresh asks the stand-in receipt tool about every product, which is slow on a busy
    // machine, so the commands are few and each checks several things.
    auto run = cliRun ({ "install", "corvina" });
    // The first command runs before any sign-in, so it ends with the not-signed-in code and the
    // hint to sign in.
    EXPECT_EQ (run.exitCode, exitNotSignedIn);
    EXPECT_EQ (run.err, "sandolo-cli: not signed in: run \"sandolo-cli sign-in\"");

    // Still not signed in, yet the unknown name is reported first, so names are checked against
    // the catalogue before a session is needed.
    run = cliRun ({ "install", "TESK Wrenna", "nosuch" });
    EXPECT_EQ (run.exitCode, exitUnknownProduct);
    EXPECT_EQ (run.err, "sandolo-cli: unknown product \"nosuch\"");

    // The stand-in browser signs in and hands the redirect to "Sandolo qmhub://...", which
    // passes it to the waiting command; a stray redirect that another page opened just before
    // is ignored, and the command keeps waiting for its own.
    {
        // The stray redirect is only set for this one run and is gone before the next command.
        TestSupport::ScopedEnv stray ("SANDOLO_BROWSER_STRAY_REDIRECT", "1");
        run = cliRun ({ "sign-in" });
    }
    // ASSERT: every later step needs this session. The browser log is printed to explain a failed
    // sign-in.
    ASSERT_EQ (run.exitCode, exitSuccess) << run.out << run.err << (home / "browser.txt").loadFileAsString();
    EXPECT_TRUE (run.out.contains ("Signed in as Dana Demo <demo@tesk.example>")) << run.out;
    // The browser log shows that the stray redirect carrying a wrong state was sent, so the
    // success above means it was ignored.
    EXPECT_TRUE ((home / "browser.txt").loadFileAsString().contains ("state=forged"));
    EXPECT_TRUE ((home / "config/TESK/Lumisto/settings.xml").existsAsFile());

    // The older version is installed behind the program's back, as another tool would have done.
    preinstall ("Corvina-1.1.0.dmg");
    const auto status = statusJSON();
    EXPECT_EQ (status["account"]["email"].toString(), "demo@tesk.example");
    const auto corvina = product (status, "TESK Corvina");
    EXPECT_EQ (corvina["status"].toString(), "owned");
    EXPECT_EQ (corvina["installedVersion"].toString(), "1.1.0");
    EXPECT_EQ (corvina["publishedVersion"].toString(), "1.2.0");
    EXPECT_TRUE ((bool)corvina["updateAvailable"]);
    EXPECT_EQ (product (status, "TESK Fjordan")["status"].toString(), "demo");
    EXPECT_FALSE ((bool)product (status, "TESK Wrenna")["installed"]);

    // update replaces the installed 1.1.0 with the published 1.2.0, and the receipt confirms it.
    run = cliRun ({ "update", "corvina" });
    EXPECT_EQ (run.exitCode, exitSuccess) << run.err;
    EXPECT_TRUE (run.out.contains ("TESK Corvina 1.2.0 installed")) << run.out;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.2.0");

    // A published installer whose length is not the published one is never run; the others are.
    installers.getChildFile ("Embra-1.1.0.dmg").appendText ("tail");
    // The first product installs, the second's altered image is refused, and the run ends with the
    // download-failure code although one install succeeded.
    run = cliRun ({ "install", "wrenna", "embra" });
    EXPECT_EQ (run.exitCode, exitDownloadFailed);
    // Not a terminal: plain lines, no bar. "Installing" shows when the poll sees the complete file.
    EXPECT_EQ (run.out.replace ("Installing TESK Wrenna\n", ""),
               "Downloading TESK Wrenna\nTESK Wrenna 1.8.0 installed\nDownloading TESK Embra");
    EXPECT_TRUE (run.err.startsWith ("sandolo-cli: the installer of TESK Embra could not be downloaded"))
        << run.err;
    // No receipt for the refused product, which shows its installer never ran.
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Embra"), "");

    // Standard error holds errors only; the receipt tool's statuses are in the debug log.
    {
        // With the debug variable set, the receipt tool's commands and statuses go to standard
        // error; without it, the next removal leaves stderr empty.
        TestSupport::ScopedEnv debug ("SANDOLO_DEBUG", "1");
        run = cliRun ({ "uninstall", "wrenna" });
    }
    EXPECT_EQ (run.exitCode, exitSuccess) << run.err;
    EXPECT_TRUE (run.err.contains ("sandolo debug: pkgutil --forget ") && run.err.contains (" status 0"))
        << run.err;
    run = cliRun ({ "uninstall", "corvina" });
    EXPECT_EQ (run.exitCode, exitSuccess) << run.err;
    EXPECT_EQ (run.err, "");
    EXPECT_TRUE (run.out.contains ("TESK Corvina uninstalled")) << run.out;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "");

    // Every change above is in the user's history, in order, each product named as the hub and
    // the commands name it, and "log" prints it.
    juce::StringArray history;
    // The user's history inside the private home; blank lines are dropped before counting.
    history.addLines ((home / "state/sandolo/history.log").loadFileAsString());
    history.removeEmptyStrings();
    // One entry per change in order: "-" marks a missing version, a failed download still gets an
    // entry, and the reason text is matched only by its "reason=" prefix.
    const char* const expected[] = {
        "product=\"TESK Corvina\" before=1.1.0 after=1.2.0 result=updated",
        "product=\"TESK Wrenna\" before=- after=1.8.0 result=installed",
        "product=\"TESK Embra\" before=- after=- result=failed reason=",
        "product=\"TESK Wrenna\" before=1.8.0 after=- result=removed",
        "product=\"TESK Corvina\" before=1.2.0 after=- result=removed",
    };
    // ASSERT on the count first, so the indexed checks below cannot read past the end.
    ASSERT_EQ (history.size(), (int)std::size (expected)) << history.joinIntoString ("\n");
    for (int i = 0; i < history.size(); ++i)
    {
        EXPECT_TRUE (history[i].contains (" program=sandolo-cli ")) << history[i];
        EXPECT_TRUE (history[i].contains (expected[i])) << history[i];
    }
    // log prints the same lines the history file holds, in the same order.
    run = cliRun ({ "log" });
    EXPECT_EQ (run.exitCode, exitSuccess);
    EXPECT_EQ (run.out, history.joinIntoString ("\n"));

    // Signing out removes the stored session settings.
    run = cliRun ({ "sign-out" });
    EXPECT_EQ (run.exitCode, exitSuccess);
    EXPECT_FALSE ((home / "config/TESK/Lumisto/settings.xml").exists());
}

SANDOLO_DISPLAY_TEST_F (CliEndToEnd, RefusesSignInWhileTheHubRunsAndReportsNoConnection)
{
    // The running hub holds the user's channel; this test holds it the same way.
    SingleInstance::Server hub (SingleInstance::socketPath(), [] (const juce::String&) {});
    // A listener on the single-instance socket makes the program believe the hub is running, so
    // sign-in is refused before any browser is opened.
    ASSERT_TRUE (hub.start());
    auto run = cliRun ({ "sign-in" });
    EXPECT_EQ (run.exitCode, exitHubRunning);
    EXPECT_EQ (run.err, "sandolo-cli: TESK Sandolo is running: sign in there, or quit it first");
    // The browser log was never created, so the refusal came before any browser was started.
    EXPECT_FALSE ((home / "browser.txt").exists());

    // Signed in (a stored session) but the service cannot be reached.
    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    // A session stored directly through the sandbox, so the next runs are signed in without a
    // browser.
    ASSERT_TRUE (sandbox.signIn (accessor));
    // The deployment now names a loopback port with nothing listening, so every request fails to
    // connect.
    pointDeploymentAt ("http://127.0.0.1:" + juce::String (ShellTestSupport::closedLoopbackPort()) + "/");
    run = cliRun ({ "status" });
    EXPECT_EQ (run.exitCode, exitNoConnection) << run.out << run.err;
    EXPECT_TRUE (run.err.startsWith ("sandolo-cli: no connection to TESK ID")) << run.err;
    // With no connection, ownership is reported as unknown, and nothing is labelled a demo.
    EXPECT_TRUE (run.out.contains ("which products it owns is unknown")) << run.out;
    EXPECT_FALSE (run.out.contains ("demo")) << run.out;
}

TEST_F (CliEndToEnd, StatusOnAFailedProductsRequestSaysOwnershipIsUnknownAndUpdateAllDoesWhatTheWindowDoes)
{
    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));
    preinstall ("Corvina-1.1.0.dmg");

    // An error status (whatever its body) and a reply cut off: nothing is called a demo.
    sandbox.script ("/api/me/products", R"([{"status": 503, "body": "[]"}])");
    // The products request answers 503 with an empty-list body; the empty list must not be taken
    // to mean nothing is owned.
    auto run = cliRun ({ "status", "--json" });
    EXPECT_EQ (run.exitCode, exitAccountUnreadable) << run.out << run.err;
    EXPECT_TRUE (run.err.contains ("which products it owns is unknown")) << run.err;
    const auto status = juce::JSON::parse (run.out);
    // ownershipKnown false, while the session still counts as signed in and the local products are
    // still listed.
    EXPECT_FALSE ((bool)status["ownershipKnown"]);
    EXPECT_TRUE ((bool)status["account"]["signedIn"]);
    ASSERT_NE (status["products"].getArray(), nullptr);
    EXPECT_FALSE (status["products"].getArray()->isEmpty());
    for (const auto& p : *status["products"].getArray())
        EXPECT_EQ (p["status"].toString(), "unknown") << p["name"].toString();
    // Installed state comes from the local receipts, so it stays known when the account cannot be
    // read.
    EXPECT_TRUE ((bool)product (status, "TESK Corvina")["installed"]);

    // A body cut off mid-object is unreadable too; the text form marks the product's status column
    // unknown.
    sandbox.script ("/api/me/products", R"([{"body": "[{\"id\": 1001, \"product_identifier\""}])");
    run = cliRun ({ "status" });
    EXPECT_EQ (run.exitCode, exitAccountUnreadable) << run.out << run.err;
    const auto lines = juce::StringArray::fromLines (run.out);
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(),
                              [] (const juce::String& line)
                              { return line.startsWith ("TESK Corvina ") && line.contains (" unknown "); }))
        << run.out;
    EXPECT_FALSE (run.out.contains ("demo")) << run.out;

    // The window's "Download all updates": the outdated owned product is updated, and the owned
    // products that are not installed are installed.
    run = cliRun ({ "update", "--all" });
    // update --all updates the outdated product and installs every owned product that is not
    // installed; the four receipts show both.
    EXPECT_EQ (run.exitCode, exitSuccess) << run.out << run.err;
    for (const auto& [package, version] :
         { std::pair{ "jp.co.tesk.pkg.Corvina", "1.2.0" }, std::pair{ "jp.co.tesk.pkg.Dunelight", "1.4.2" },
           std::pair{ "jp.co.tesk.pkg.Embra", "1.1.0" }, std::pair{ "jp.co.tesk.pkg.Wrenna", "1.8.0" } })
        EXPECT_EQ (InstallSandbox::Environment::receiptVersion (package), juce::String (version)) << package;

    // A second run finds nothing to do and says so in one line.
    run = cliRun ({ "update", "--all" });
    EXPECT_EQ (run.exitCode, exitSuccess) << run.err;
    EXPECT_EQ (run.out, "Every owned product is installed and up to date");
}

// A feed that answers with an error, or a cut-off reply, must never be read as an empty feed, in
// either JSON or text and for any command.
TEST_F (CliEndToEnd, AFeedThatCannotBeReadFailsTheCommandsAndIsNeverNothingPublished)
{
    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));
    preinstall ("Corvina-1.1.0.dmg");
    // The update feed's path on the sandbox server, used to script its answers.
    const juce::String feed = "/softwareupdate/api/v1_0_0_0/products/index.ashx";

    // An error status, even one whose body is a well-formed empty feed.
    sandbox.script (feed, R"([{"status": 503, "body": "<rss version=\"2.0\"><channel></channel></rss>"}])");
    // A 503 whose body is a well-formed empty feed: the error status alone makes the feed unread.
    auto status = jsonRun ({ "status" });
    EXPECT_EQ ((int)status["exitCode"], exitAccountUnreadable);
    EXPECT_TRUE (status["error"].toString().startsWith ("the update feed could not be read"))
        << status["error"].toString();
    EXPECT_TRUE (status["error"].toString().endsWith ("published versions are unknown"));
    EXPECT_FALSE ((bool)status["feedRead"]);
    // The server did answer, so connected stays true; only the feed is unread.
    EXPECT_TRUE ((bool)status["connected"]) << "the server answered";
    auto corvina = product (status, "TESK Corvina");
    // The published version is null and no update is claimed, although 1.1.0 is installed.
    EXPECT_TRUE (corvina["publishedVersion"].isVoid());
    EXPECT_FALSE ((bool)corvina["updateAvailable"]);

    sandbox.script (feed, R"([{"status": 503}])");
    // update fails with the unreadable code, claims neither unchanged nor up to date, and leaves
    // 1.1.0 in place.
    auto run = cliRun ({ "update", "corvina" });
    EXPECT_EQ (run.exitCode, exitAccountUnreadable) << run.out << run.err;
    EXPECT_FALSE (run.out.contains ("unchanged") || run.out.contains ("up to date")) << run.out;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.1.0");

    // A reply broken off is no connection.
    sandbox.script (feed, R"([{"close": true}])");
    // A connection closed without a reply counts as no connection, a different exit code from an
    // error status.
    const auto all = jsonRun ({ "update", "--all" });
    EXPECT_EQ ((int)all["exitCode"], exitNoConnection);
    EXPECT_TRUE (all["error"].toString().startsWith ("no connection to the update server"))
        << all["error"].toString();
    // Nothing changed and no product results, so the feed failure stops update --all before any
    // per-product work.
    EXPECT_FALSE ((bool)all["changed"]);
    EXPECT_TRUE (resultsOf (all).isEmpty());

    sandbox.script (feed, R"([{"status": 404}])");
    // A 404 feed also stops install, without claiming anything about what is published.
    run = cliRun ({ "install", "wrenna" });
    EXPECT_EQ (run.exitCode, exitAccountUnreadable) << run.out << run.err;
    EXPECT_FALSE (run.err.contains ("is published")) << run.err;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Wrenna"), "");

    // Read again, the update is seen.
    status = jsonRun ({ "status" });
    // The next status reads the feed normally again, showing that the earlier failures were not
    // kept.
    EXPECT_EQ ((int)status["exitCode"], exitSuccess);
    EXPECT_TRUE ((bool)status["feedRead"]);
    corvina = product (status, "TESK Corvina");
    EXPECT_EQ (corvina["publishedVersion"].toString(), "1.2.0");
    EXPECT_TRUE ((bool)corvina["updateAvailable"]);
}

/** The reason a removal that could not ask for rights records: the error without its ending. */
static juce::String c_cannotAskReason (const juce::String& err)
{
    // Drops the program prefix and the trailing "; … was not uninstalled", leaving the middle
    // text. "prefix: no way to ask for administrator rights: X; … was not uninstalled" gives "no
    // way to ask for administrator rights: X".
    return err.fromFirstOccurrenceOf ("sandolo-cli: ", false, false)
        .upToLastOccurrenceOf ("; TESK Corvina was not uninstalled", false, false);
}

// A session the service rejects ends with the not-signed-in code. A refused password and a missing
// means to ask for one each get their own code, and the error text separates the two cases that
// share pkexec's status 127.
TEST_F (CliEndToEnd, ASessionTheServiceNoLongerAcceptsOrRefusedRightsEndWithTheirOwnCodes)
{
    // A stored session that a service with no sessions at all (a server of its own) refuses, and
    // whose renewal it refuses too.
    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));
    // A second, empty sandbox knows no sessions, so the stored session and its renewal are both
    // refused.
    AccountSandbox forgetfulService;
    ASSERT_TRUE (forgetfulService.baseURL.isNotEmpty());
    pointDeploymentAt (forgetfulService.baseURL);
    // Both a read-only command and a changing one report the rejected session the same way.
    for (const auto& command : { juce::StringArray{ "status" }, juce::StringArray{ "install", "corvina" } })
    {
        SCOPED_TRACE (command.joinIntoString (" "));
        const auto run = cliRun (command);
        EXPECT_EQ (run.exitCode, exitNotSignedIn) << run.out << run.err;
        EXPECT_EQ (run.err,
                   "sandolo-cli: TESK ID no longer accepts this session: run \"sandolo-cli sign-in\"");
    }

    // Stand-ins for pkexec as it ends when the password dialog is dismissed (126), when the
    // password is refused (127), and when nothing could ask for one (127, told apart by what it
    // says): no agent (ssh without a terminal, a cron job), no polkit service, no pkexec at all.
    // Nothing is removed in any case.
    preinstall ("Corvina-1.1.0.dmg");
    // The message expected for refused rights. The cannot-ask message below instead carries
    // pkexec's own text between its two fixed parts.
    const juce::String refused =
        "sandolo-cli: administrator rights were refused: TESK Corvina was not uninstalled";
    const juce::String cannotAsk = "sandolo-cli: no way to ask for administrator rights: ";
    const juce::String notRemoved = "; TESK Corvina was not uninstalled";
    struct Case
    {
        juce::String script;
        int exitCode;
        juce::String err;
    };
    // 126 is a dismissed dialog, so rights were refused. 127 with "Not authorized" is also a
    // refusal. 127 with no agent, or with no authority service, is cannot-ask with pkexec's first
    // stderr line carried over. No script at all is cannot-ask, naming the missing path.
    const Case cases[] = {
        { "exit 126", exitRightsRefused, refused },
        { "echo 'Error executing command as another user: Not authorized' >&2\necho >&2\n"
          "echo 'This incident has been reported.' >&2\nexit 127",
          exitRightsRefused, refused },
        { "echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127",
          exitCannotAsk,
          cannotAsk + "Error executing command as another user: No authentication agent found" + notRemoved },
        { "echo 'Error getting authority: Error initializing authority: Could not connect: No such file or "
          "directory' >&2\nexit 127",
          exitCannotAsk,
          cannotAsk +
              "Error getting authority: Error initializing authority: Could not connect: No such file or "
              "directory" +
              notRemoved },
        { {},
          exitCannotAsk,
          cannotAsk + (home / "no-pkexec").getFullPathName() + " is not installed" + notRemoved },
    };
    // pkexec mode makes the uninstall ask for rights through the program named by SANDOLO_PKEXEC.
    TestSupport::ScopedEnv mode ("SANDOLO_PRIVILEGED_HELPER_MODE", "pkexec");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script.toStdString());
        // The no-pkexec path is never created, so the last case sees a missing program.
        auto pkexec = home / "no-pkexec";
        if (c.script.isNotEmpty())
        {
            pkexec = home / "pkexec";
            pkexec.replaceWithText ("#!/bin/sh\n" + c.script + "\n", false, false, "\n");
            pkexec.setExecutePermission (true);
        }
        TestSupport::ScopedEnv prompt ("SANDOLO_PKEXEC", pkexec.getFullPathName());
        const auto run = cliRun ({ "uninstall", "corvina" });
        EXPECT_EQ (run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ (run.err, c.err);
        // Every case leaves the 1.1.0 receipt in place, so nothing was removed.
        EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.1.0");
    }

    // Every attempt is recorded, refused ones too, and "log --json" lists them by product and time.
    const auto log = jsonRun ({ "log", "corvina", "--since", "2000-01-01" });
    // The log is filtered by product and an early --since date, so it holds exactly the attempts
    // above.
    EXPECT_EQ ((int)log["exitCode"], exitSuccess);
    const auto* entries = log["entries"].getArray();
    ASSERT_NE (entries, nullptr);
    // One entry per case, in case order, which lets the loop index cases by entry.
    ASSERT_EQ (entries->size(), (int)std::size (cases)) << juce::JSON::toString (log);
    for (int i = 0; i < entries->size(); ++i)
    {
        const auto& entry = entries->getReference (i);
        EXPECT_EQ (entry["id"].toString(), "Corvina");
        EXPECT_EQ (entry["result"].toString(), "failed");
        EXPECT_EQ (entry["versionBefore"].toString(), "1.1.0");
        EXPECT_EQ (entry["program"].toString(), "sandolo-cli");
        // A refusal records a fixed reason. A cannot-ask failure records the error without its
        // prefix and the not-uninstalled ending, as c_cannotAskReason derives it.
        EXPECT_EQ (entry["reason"].toString(), cases[i].exitCode == exitRightsRefused
                                                   ? juce::String ("administrator rights were refused")
                                                   : c_cannotAskReason (cases[i].err));
    }
    // No entries exist for another product, so the product filter excludes them.
    EXPECT_EQ (jsonRun ({ "log", "wrenna" })["entries"].size(), 0);
    // Tomorrow's local date. As a --since date it is local midnight, after every entry, so the
    // list is empty.
    const auto tomorrow =
        (juce::Time::getCurrentTime() + juce::RelativeTime::days (1)).formatted ("%Y-%m-%d");
    EXPECT_EQ (jsonRun ({ "log", "--since", tomorrow })["entries"].size(), 0);
    // An unknown name in log is a usage error with the unknown-product code, not an empty list.
    EXPECT_EQ ((int)jsonRun ({ "log", "nonesuch" })["exitCode"], exitUnknownProduct);
    auto text = cliRun ({ "log", "corvina" });
    EXPECT_EQ (text.exitCode, exitSuccess);
    // The text form prints one line per entry.
    EXPECT_EQ (juce::StringArray::fromLines (text.out).size(), (int)std::size (cases)) << text.out;
}

TEST_F (CliEndToEnd, AReportThatCannotBeWrittenFailsTheCommand)
{
    // Standard output on a full disk, or closed: text and JSON, and the help text alike.
    for (const auto& command :
         { juce::String ("status"), juce::String ("status --json"), juce::String ("--help") })
        for (const auto& redirection : { juce::String (">/dev/full"), juce::String (">&-") })
        {
            // /dev/full fails every write with "No space left on device", and >&- closes standard
            // output. Both forms are tried for text, JSON and help.
            SCOPED_TRACE ((command + " " + redirection).toStdString());
            const auto errors = home / "stderr.txt";
            // The program is the shell's last command, so the shell's exit status is the program's
            // own.
            const auto result = ToolRunner::run (
                "/bin/sh",
                { "-c", "\"$0\" " + command + " " + redirection + " 2>\"" + errors.getFullPathName() + "\"",
                  cli.getFullPathName() });
            const auto err = errors.loadFileAsString();
            // Not signed in, status keeps its own code even when writing fails, while --help,
            // which has no other failure, ends with 1.
            EXPECT_EQ (result.exitStatus,
                       command == "status" || command == "status --json" ? exitNotSignedIn : exitFailure)
                << err;
            EXPECT_TRUE (err.contains ("sandolo-cli: could not write to standard output: ")) << err;
        }

    // Signed in, the report alone decides: exit 1 instead of 0.
    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));
    for (const auto& command : { juce::String ("status"), juce::String ("status --json") })
    {
        SCOPED_TRACE (command.toStdString());
        const auto errors = home / "stderr.txt";
        const auto result = ToolRunner::run (
            "/bin/sh", { "-c", "\"$0\" " + command + " >/dev/full 2>\"" + errors.getFullPathName() + "\"",
                         cli.getFullPathName() });
        // Signed in, status would succeed, so the failed write alone turns the code into 1.
        EXPECT_EQ (result.exitStatus, exitFailure);
        EXPECT_TRUE (errors.loadFileAsString().contains (
            "sandolo-cli: could not write to standard output: No space left on device"))
            << errors.loadFileAsString();
    }
}

//==============================================================================
TEST_F (CliEndToEnd, TwoInstallsOfOneProductAtOnceInstallItOnce)
{
    TestSupport::ScopedEnv toolLog ("SANDOLO_TOOL_LOG", (home / "tools.log").getFullPathName());
    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));

    // Both start without waiting, so their refreshes and installations can overlap.
    auto first = cliStart ({ "install", "embra" }, "first");
    auto second = cliStart ({ "install", "embra" }, "second");
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Kills both children if an ASSERT leaves the test early, so no program keeps running after
    // it.
    ShellTestSupport::KillOnExit endFirst{ *first }, endSecond{ *second };

    // Only a limit against a hang: two refreshes and an installation on a loaded machine.
    ASSERT_TRUE (first->waitForProcessToFinish (300000));
    // 300000 ms is only a bound against a hang.
    ASSERT_TRUE (second->waitForProcessToFinish (300000));
    EXPECT_EQ (first->getExitCode(), (juce::uint32)exitSuccess) << (home / "first.err").loadFileAsString();
    EXPECT_EQ (second->getExitCode(), (juce::uint32)exitSuccess) << (home / "second.err").loadFileAsString();

    // However the two met (one after the other, or one waiting for the other), one installed it and
    // the other found it installed.
    const juce::StringArray outputs{ outputOf ("first"), outputOf ("second") };
    // Whichever order the two ran in, the combined output must contain the installed line.
    const auto installed = outputs.joinIntoString ("\n").contains ("TESK Embra 1.1.0 installed");
    // Counts how many of the two outputs contain the line, so "installed" exactly once and
    // "already installed" exactly once mean one installed and the other found it done.
    const auto countOf = [&] (const juce::String& line)
    {
        return (int)std::count_if (outputs.begin(), outputs.end(),
                                   [&] (const juce::String& out) { return out.contains (line); });
    };
    EXPECT_TRUE (installed) << outputs.joinIntoString ("\n---\n");
    EXPECT_EQ (countOf ("TESK Embra 1.1.0 installed"), 1) << outputs.joinIntoString ("\n---\n");
    EXPECT_EQ (countOf ("TESK Embra 1.1.0 is already installed"), 1) << outputs.joinIntoString ("\n---\n");
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Embra"), "1.1.0");

    // Each package of the image went through the installer once.
    juce::StringArray installedPackages;
    juce::StringArray lines;
    (home / "tools.log").readLines (lines);
    // Only the installer tool's entries are kept, each naming the package identifier it installed.
    for (const auto& line : lines)
        if (const auto entry = juce::JSON::parse (line); entry["tool"].toString() == "installer")
            installedPackages.add (entry["identifier"].toString());
    EXPECT_TRUE (installedPackages.contains ("jp.co.tesk.pkg.Embra"))
        << installedPackages.joinIntoString (" ");
    // removeDuplicates(false) compares case-sensitively. An unchanged list means no package went
    // through the installer twice.
    auto distinct = installedPackages;
    distinct.removeDuplicates (false);
    EXPECT_EQ (distinct, installedPackages);
}

TEST_F (CliEndToEnd, ACommandMeetingAnotherClientAtWorkWaitsOrWithNoWaitEndsBusy)
{
    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));

    // The test is the other client, at work on Corvina.
    OperationLock other;
    // The test takes the operation lock as another client would; its holder is published with the
    // product name.
    ASSERT_EQ (other.tryTake ("TESK Corvina"), OperationLock::Outcome::taken) << other.getProblem();
    EXPECT_EQ (OperationLock::currentHolder().productName, "TESK Corvina");

    // With --no-wait each command ends busy at once. The message names the product the other
    // client holds and the product this command left alone.
    for (const auto& [command, product] :
         { std::pair{ juce::StringArray{ "install", "--no-wait", "wrenna" }, "TESK Wrenna" },
           std::pair{ juce::StringArray{ "uninstall", "--no-wait", "corvina" }, "TESK Corvina" } })
    {
        SCOPED_TRACE (command.joinIntoString (" "));
        const auto run = cliRun (command);
        EXPECT_EQ (run.exitCode, exitBusy) << run.out << run.err;
        EXPECT_EQ (run.err,
                   "sandolo-cli: another Sandolo client is installing, updating or removing TESK Corvina: " +
                       juce::String (product) + " was left as it is (--no-wait)");
    }
    // The busy install never ran its installer.
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Wrenna"), "");

    // A dry run changes nothing: it neither waits nor ends busy.
    for (const auto& command : { juce::StringArray{ "update", "--all", "--dry-run", "--no-wait" },
                                 juce::StringArray{ "install", "--dry-run", "wrenna" },
                                 juce::StringArray{ "uninstall", "--dry-run", "--no-wait", "corvina" } })
    {
        // Dry runs take no lock, so they succeed with or without --no-wait while the lock is held.
        SCOPED_TRACE (command.joinIntoString (" "));
        const auto run = cliRun (command);
        EXPECT_EQ (run.exitCode, exitSuccess) << run.out << run.err;
    }

    // Without --no-wait it says so once and waits; once the lock is free it installs.
    auto waiting = cliStart ({ "install", "wrenna" }, "waiting");
    // Without --no-wait the install prints a waiting line and blocks while the test still holds
    // the lock.
    ASSERT_NE (waiting, nullptr);
    // Kills the waiting process if an ASSERT below ends the test while it still waits.
    ShellTestSupport::KillOnExit endWaiting{ *waiting };
    ASSERT_TRUE (ShellTestSupport::pumpUntil (
        [&]
        {
            return outputOf ("waiting").contains (
                "Waiting: another Sandolo client is installing, updating or removing TESK Corvina");
        }))
        << outputOf ("waiting") << (home / "waiting.err").loadFileAsString();
    // Still running and nothing installed: it is waiting, not failing.
    EXPECT_TRUE (waiting->isRunning());
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Wrenna"), "");

    // Once the lock is released, the waiting command proceeds and installs.
    other.release();
    ASSERT_TRUE (waiting->waitForProcessToFinish (300000));
    EXPECT_EQ (waiting->getExitCode(), (juce::uint32)exitSuccess)
        << (home / "waiting.err").loadFileAsString();
    EXPECT_TRUE (outputOf ("waiting").endsWith ("TESK Wrenna 1.8.0 installed")) << outputOf ("waiting");
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Wrenna"), "1.8.0");
}

TEST_F (CliEndToEnd, UninstallAsksOnATerminalUnlessYesAndNeverWithoutOne)
{
    // Two products are installed, one for each prompt path.
    preinstall ("Corvina-1.1.0.dmg");
    preinstall ("Embra-1.1.0.dmg");
    // On a terminal (script(1) gives the command one), with the answer typed.
    auto onTerminal = [&] (const juce::String& arguments, const juce::String& answer)
    {
        // script -qec runs the command on a pseudo-terminal, discarding the typescript to
        // /dev/null, with the answer file as typed input. The output therefore includes the
        // prompt.
        const auto input = home / "answer.txt";
        input.replaceWithText (answer, false, false, "\n");
        const auto result = ToolRunner::run (
            "/bin/sh",
            { "-c", "script -qec \"$0 " + arguments + "\" /dev/null <\"" + input.getFullPathName() + "\"",
              cli.getFullPathName() });
        return std::pair{ result.exitStatus, result.lines.joinIntoString ("\n") };
    };

    // "n" declines: the command fails and the receipt stays.
    auto [code, out] = onTerminal ("uninstall corvina", "n\n");
    EXPECT_EQ (code, exitFailure) << out;
    EXPECT_TRUE (out.contains ("Uninstall TESK Corvina 1.1.0? [y/N]")) << out;
    EXPECT_TRUE (out.contains ("nothing was uninstalled: the removal was not confirmed")) << out;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.1.0");

    // "yes" is a yes answer, so the removal goes ahead.
    std::tie (code, out) = onTerminal ("uninstall corvina", "yes\n");
    EXPECT_EQ (code, exitSuccess) << out;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "");

    // --yes skips the prompt, so the typed "n" is never read.
    std::tie (code, out) = onTerminal ("uninstall --yes embra", "n\n");
    EXPECT_EQ (code, exitSuccess) << out;
    EXPECT_FALSE (out.contains ("[y/N]")) << out;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Embra"), "");

    // Without a terminal nothing is asked, whatever standard input holds.
    preinstall ("Embra-1.1.0.dmg");
    const auto no = home / "no.txt";
    no.replaceWithText ("n\n", false, false, "\n");
    // Standard input is a file, not a terminal, so no question is asked and the "n" in it is
    // ignored.
    const auto run = cliRun ({ "uninstall", "embra" }, no);
    EXPECT_EQ (run.exitCode, exitSuccess) << run.out << run.err;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Embra"), "");
}

// SIGTERM during a wait must still produce exactly one JSON document with the failure code and a
// stop message.
TEST_F (CliEndToEnd, ACommandStoppedBySignalStillWritesItsOneDocument)
{
    // sign-in waiting for its redirect file is a command at work; SIGTERM stops it there.
    const juce::String driver = R"sh(cd "$HOME_DIR"; rm -f answer out err
"$CLI" sign-in --redirect-file answer --json >out 2>err & pid=$!
until grep -q 'Waiting for' err 2>/dev/null; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -TERM $pid
wait $pid
)sh";
    // The driver reads the program path and its working directory from these variables.
    TestSupport::ScopedEnv h ("HOME_DIR", home.get().getFullPathName()), c ("CLI", cli.getFullPathName());
    const auto result = ToolRunner::run ("/bin/sh", { "-c", driver });
    const auto out = (home / "out").loadFileAsString();
    // The driver's exit is the program's status as returned by wait, expected to be the general
    // failure code.
    EXPECT_EQ (result.exitStatus, exitFailure) << out << (home / "err").loadFileAsString();
    EXPECT_TRUE (isStrictJSON (out)) << out;
    const auto document = juce::JSON::parse (out);
    EXPECT_EQ (document["command"].toString(), "sign-in");
    EXPECT_EQ ((int)document["exitCode"], exitFailure);
    EXPECT_EQ (document["error"].toString(), "sandolo-cli was stopped by SIGTERM");
}

namespace
{
    // Finds the product list among the product page's children. The exception is caught by gtest
    // as a failure when the page has none.
    YourProductComponent& productListOf (MainLayoutComponent& layout)
    {
        for (auto* child : MainLayoutComponentTestAccess::products (layout).getChildren())
            if (auto* list = dynamic_cast<YourProductComponent*> (child))
                return *list;
        throw std::runtime_error ("no product list");
    }
} // namespace

TEST_F (CliEndToEnd, TheWindowFollowsWhatTheCommandLineDid)
{
    TestSupport::StandInOpener opener;
    // The singleton accessor is the one the window reads, so a session stored through it is seen
    // by the window.
    auto* accessor = tesk::lumisto::authorizer::TeskIdAccessor::getInstance();
    ASSERT_TRUE (sandbox.signIn (*accessor));

    auto layout = std::make_unique<MainLayoutComponent>();
    // Two pages, with the product list on top, show the window has loaded the signed-in catalogue.
    ASSERT_TRUE (ShellTestSupport::pumpUntil (
        [&]
        {
            return layout->getPageStack().size() == 2 &&
                   layout->getPageStack().getLast()->getName() == ZylHubPageNameProductList;
        }));
    auto* catalogue = ZylHubDatabase::getInstance();
    auto& list = productListOf (*layout);
    const auto wrenna = catalogue->pluginIndex ("TESK Wrenna");
    ASSERT_GE (wrenna, 0);
    // The product has a record in the catalogue but is not installed, the starting point for the
    // install below.
    ASSERT_NE (catalogue->installedItem (wrenna), nullptr);
    EXPECT_FALSE (catalogue->installedItem (wrenna)->mInstalled);

    // Another client at work on a product: its row is busy until the client lets go.
    {
        // The lock is held only inside this block; once it ends, the row must stop showing busy.
        OperationLock other;
        ASSERT_EQ (other.tryTake ("TESK Wrenna"), OperationLock::Outcome::taken) << other.getProblem();
        EXPECT_TRUE (
            ShellTestSupport::pumpUntil ([&] { return list.getProductBusyElsewhere() == "TESK Wrenna"; }));
    }
    EXPECT_TRUE (ShellTestSupport::pumpUntil ([&] { return list.getProductBusyElsewhere().isEmpty(); }));

    // What sandolo-cli installed shows without a refresh asked for.
    auto run = cliRun ({ "install", "wrenna" });
    ASSERT_EQ (run.exitCode, exitSuccess) << run.out << run.err;
    // The window sees the new receipt by itself, without being asked to refresh.
    EXPECT_TRUE (ShellTestSupport::pumpUntil (
        [&]
        {
            const auto* record = catalogue->installedItem (catalogue->pluginIndex ("TESK Wrenna"));
            return record != nullptr && record->mInstalled && record->mVersion == "1.8.0";
        }));

    // A session ended by sandolo-cli ends in the window too: the sign-in page, nothing kept.
    run = cliRun ({ "sign-out" });
    ASSERT_EQ (run.exitCode, exitSuccess) << run.err;
    // Only the start page is left after the command-line sign-out.
    EXPECT_TRUE (ShellTestSupport::pumpUntil (
        [&]
        {
            return layout->getPageStack().size() == 1 &&
                   layout->getPageStack()[0]->getName() == ZylHubPageNameStart;
        }));
    // The shared accessor's token is empty and the catalogue holds no products: no session data
    // remains.
    EXPECT_TRUE (accessor->getAccessToken().empty());
    EXPECT_EQ (catalogue->getNumRegisteredProducts(), 0);

    // The window is destroyed while the fixture's environment still exists.
    layout = nullptr;
}

TEST_F (CliEndToEnd, QuittingTheHubLetsARunningInstallationEndAndStopsOneWaitingForTheLock)
{
    TestSupport::StandInOpener opener;
    ASSERT_TRUE (sandbox.signIn (*tesk::lumisto::authorizer::TeskIdAccessor::getInstance()));

    // The installer application stays open until the test lets it end, then installs as the
    // sandbox's stand-in does. A failed test lets it end too.
    const auto started = home / "installer-started", mayEnd = home / "installer-may-end";
    const auto heldInstaller = home / "HeldInstaller";
    heldInstaller.replaceWithText (
        "#!/bin/sh\ntouch '" + started.getFullPathName() + "'\ni=0\nwhile [ ! -e '" +
            mayEnd.getFullPathName() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\nexec '" +
            TestSupport::sandboxBinDir().getChildFile ("Installer").getFullPathName() + "' \"$@\"\n",
        false, false, "\n");
    heldInstaller.setExecutePermission (true);
    TestSupport::ScopedEnv installerApp ("SANDOLO_INSTALLER_APP", heldInstaller.getFullPathName());
    // Its destructor creates the may-end file, so an ASSERT that leaves early still releases the
    // held installer instead of leaving it polling until its cap.
    struct LetEnd
    {
        juce::File file;
        ~LetEnd() { file.create(); }
    } letEnd{ mayEnd };

    auto layout = std::make_unique<MainLayoutComponent>();
    ASSERT_TRUE (ShellTestSupport::pumpUntil (
        [&]
        {
            return layout->getPageStack().size() == 2 &&
                   layout->getPageStack().getLast()->getName() == ZylHubPageNameProductList;
        }));
    auto& list = productListOf (*layout);
    // The download manager singleton outlives the window, which is how an installation can end
    // after the window is gone.
    auto* downloads = ZylHubDownloader::getInstance();

    // Wrenna's installer is open; Corvina's download has arrived and waits for Wrenna's lock.
    list.getProductListBroadcaster().sendActionMessage ("download Wrenna");
    // The first installer is now open and holding the lock.
    ASSERT_TRUE (ShellTestSupport::pumpUntil ([&] { return started.exists(); }));
    list.getProductListBroadcaster().sendActionMessage ("download Corvina");
    // Waits for the second product's installation stage, where it blocks on the lock the first
    // holds.
    ASSERT_TRUE (ShellTestSupport::pumpUntil (
        [&]
        {
            // Not the transfer's last progress report: that comes before the installation begins.
            const auto* corvina = downloads->find ("Corvina");
            return corvina != nullptr && corvina->isInstalling();
        }));

    // The hub quits as the application does: transfers cancelled, the window (and with it the
    // catalogue) gone, then the wait for what still installs.
    downloads->cancelTransfers();
    // The window goes, and the catalogue with it; the ASSERT checks that no catalogue instance
    // remains.
    layout = nullptr;
    ASSERT_EQ (ZylHubDatabase::getInstanceWithoutCreating(), nullptr);
    // The held installer may end only after the window is gone, so its completion happens with no
    // catalogue present.
    mayEnd.create();
    downloads->waitForInstallations();

    // The running installation completed, while the one waiting for the lock was stopped and
    // installed nothing.
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Wrenna"), "1.8.0");
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "");
    // The two newest entries: the stopped install is a failure whose reason says the hub quit
    // while waiting, and the other is a normal install.
    const auto history = ChangeLog::recentEntries (2).joinIntoString ("\n");
    EXPECT_TRUE (history.contains (
        "product=\"TESK Corvina\" before=- after=- result=failed reason=\"the hub quit while waiting"))
        << history;
    EXPECT_TRUE (history.contains ("product=\"TESK Wrenna\" before=- after=1.8.0 result=installed"))
        << history;
}

TEST_F (CliEndToEnd, EveryCommandsJSONFollowsTheSchemaAndDryRunsChangeNothing)
{
    // Not understood, not signed in, signed out: still one document each.
    auto doc = jsonRun ({ "install" });
    // A usage error still writes a document and names the command it recognised.
    EXPECT_EQ ((int)doc["exitCode"], exitUsage);
    EXPECT_EQ (doc["command"].toString(), "install");
    // An unknown command writes a document whose command is the empty string.
    doc = jsonRun ({ "frobnicate" });
    EXPECT_EQ (doc["command"].toString(), "");
    // A typed name holding an encoded lone surrogate is echoed as valid text.
    {
        juce::StringArray arguments;
        arguments.add ("install");
        arguments.add ("Corv" + juce::String::charToString (0xd800) + "ina");
        arguments.add ("--json");
        const auto run = cliRun (arguments);
        EXPECT_FALSE (run.out.containsIgnoreCase ("\\ud800")) << run.out;
        EXPECT_TRUE (isStrictJSON (run.out)) << run.out;
    }
    doc = jsonRun ({ "status" });
    EXPECT_EQ ((int)doc["exitCode"], exitNotSignedIn);
    doc = jsonRun ({ "update", "--all" });
    // update --all while signed out reports nothing changed.
    EXPECT_EQ ((int)doc["exitCode"], exitNotSignedIn);
    EXPECT_FALSE ((bool)doc["changed"]);
    doc = jsonRun ({ "sign-out" });
    // Signing out with no session succeeds.
    EXPECT_EQ ((int)doc["exitCode"], exitSuccess);

    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));
    preinstall ("Corvina-1.1.0.dmg");
    const auto downloads = home / "installers-here";
    // The machine settings name a download folder that does not exist yet; the dry runs must not
    // create it.
    machineSettings().replaceWithText ("download-folder = " + downloads.getFullPathName() + "\n");

    doc = jsonRun ({ "status" });
    // Documents carry schema version 1.
    EXPECT_EQ ((int)doc["schema"], 1);
    EXPECT_EQ (product (doc, "TESK Corvina")["id"].toString(), "Corvina");

    // A plan: nothing is downloaded, installed or removed.
    doc = jsonRun ({ "update", "corvina", "--dry-run" });
    // A dry-run plan: dryRun true, nothing changed, and the would-be result with both versions and
    // the image it would download.
    EXPECT_TRUE ((bool)doc["dryRun"]);
    EXPECT_FALSE ((bool)doc["changed"]);
    EXPECT_EQ (resultsOf (doc), juce::StringArray{ "Corvina:wouldUpdate" });
    EXPECT_EQ (doc["products"][0]["versionBefore"].toString(), "1.1.0");
    EXPECT_EQ (doc["products"][0]["versionAfter"].toString(), "1.2.0");
    EXPECT_TRUE (doc["products"][0]["download"].toString().endsWith ("Corvina-1.2.0.dmg"));
    // A name that is not installed is listed as unchanged rather than failing the plan, and --yes
    // is accepted with a dry run.
    doc = jsonRun ({ "uninstall", "corvina", "wrenna", "--dry-run", "--yes" });
    EXPECT_EQ (resultsOf (doc), (juce::StringArray{ "Corvina:wouldRemove", "Wrenna:unchanged" }));
    ASSERT_NE (doc["products"][0]["files"].getArray(), nullptr);
    EXPECT_FALSE (doc["products"][0]["files"].getArray()->isEmpty());
    // Each listed file exists, so the plan lists real installed files.
    for (const auto& file : *doc["products"][0]["files"].getArray())
        EXPECT_TRUE (juce::File (file.toString()).exists()) << file.toString();
    auto run = cliRun ({ "uninstall", "corvina", "--dry-run" });
    EXPECT_TRUE (run.out.startsWith ("Would uninstall TESK Corvina 1.1.0, removing ")) << run.out;
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "1.1.0");
    // The download folder is still missing, so the dry runs created nothing.
    EXPECT_FALSE (downloads.exists());

    // Done for real: "changed" only when something changed, and the machine's download folder.
    doc = jsonRun ({ "update", "corvina", "wrenna" });
    // One product updated and one failed: the exit code is a failure, yet changed is true.
    EXPECT_EQ ((int)doc["exitCode"], exitFailure);
    EXPECT_TRUE ((bool)doc["changed"]);
    EXPECT_EQ (resultsOf (doc), (juce::StringArray{ "Corvina:updated", "Wrenna:failed" }));
    EXPECT_EQ (doc["products"][0]["versionAfter"].toString(), "1.2.0");
    EXPECT_EQ (doc["products"][1]["reason"].toString(), "not installed");
    // The update went through the machine's folder (which the dry runs did not make), and its
    // ended installation left no image behind there.
    EXPECT_TRUE (downloads.isDirectory());
    // The update created the download folder, and no disk image was left in it afterwards.
    EXPECT_TRUE (downloads.findChildFiles (juce::File::findFiles, true, "*.dmg").isEmpty());
    // Installing what is already installed changes nothing and reports unchanged.
    doc = jsonRun ({ "install", "corvina" });
    EXPECT_FALSE ((bool)doc["changed"]);
    EXPECT_EQ (resultsOf (doc), juce::StringArray{ "Corvina:unchanged" });
    doc = jsonRun ({ "uninstall", "corvina" });
    EXPECT_TRUE ((bool)doc["changed"]);
    EXPECT_EQ (resultsOf (doc), juce::StringArray{ "Corvina:removed" });
    // After removal the version after is null, not an empty string.
    EXPECT_TRUE (doc["products"][0]["versionAfter"].isVoid());
    EXPECT_EQ (InstallSandbox::Environment::receiptVersion ("jp.co.tesk.pkg.Corvina"), "");

    // Quiet: errors only.
    run = cliRun ({ "install", "-q", "wrenna", "nosuch" });
    // -q prints nothing on standard output, but errors still reach standard error.
    EXPECT_EQ (run.exitCode, exitUnknownProduct);
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.err, "sandolo-cli: unknown product \"nosuch\"");
}

TEST_F (CliEndToEnd, MachineSettingsThatAreMalformedStopEveryCommandAndMayKeepTheSession)
{
    machineSettings().replaceWithText (
        "# site settings\nallow-sign-out = no\nproxy = http://p.example:3128\n");
    auto doc = jsonRun ({ "status" });
    EXPECT_EQ ((int)doc["exitCode"], exitFailure);
    EXPECT_EQ (doc["error"].toString(), "The settings file " + machineSettings().getFullPathName() +
                                            ", line 3: unknown setting \"proxy\" (known: download-folder, "
                                            "deployment-file, https-proxy, allow-sign-out)");

    tesk::lumisto::authorizer::TeskIdAccessor accessor;
    ASSERT_TRUE (sandbox.signIn (accessor));
    // With sign-out turned off, the command fails, names the setting and the file, and keeps the
    // stored session.
    machineSettings().replaceWithText ("allow-sign-out = no\n");
    const auto run = cliRun ({ "sign-out" });
    EXPECT_EQ (run.exitCode, exitFailure);
    EXPECT_EQ (run.err, "sandolo-cli: signing out is turned off on this computer (allow-sign-out = no in " +
                            machineSettings().getFullPathName() + ")");
    EXPECT_TRUE ((home / "config/TESK/Lumisto/settings.xml").existsAsFile());

    // The deployment file it names is the one used: here one pointing at no server.
    const auto deployment = home / "site-deployment.xml";
    // A copy of the deployment with the sandbox address replaced by a closed loopback port. A
    // no-connection result then shows the named deployment file was used.
    deployment.replaceWithText (
        sandboxHome->resources()
            .getChildFile ("deployment.xml")
            .loadFileAsString()
            .replace (sandbox.baseURL,
                      "http://127.0.0.1:" + juce::String (ShellTestSupport::closedLoopbackPort()) + "/"));
    machineSettings().replaceWithText ("deployment-file = " + deployment.getFullPathName() + "\n");
    EXPECT_EQ ((int)jsonRun ({ "status" })["exitCode"], exitNoConnection);
}

TEST_F (CliEndToEnd, SignsInWithoutABrowserHereFromStandardInputOrAFile)
{
    // The stand-in browser signs in on "another computer" and hands the address it was sent to
    // to this script instead of the hub: into the command's input, or into the file.
    const auto paste = home / "paste";
    // Stands in for the hub binary: it writes its first argument, the redirect address, and a
    // newline to the path in ANSWER.
    paste.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$ANSWER\"\n", false, false, "\n");
    paste.setExecutePermission (true);
    TestSupport::ScopedEnv hub ("SANDOLO_HUB_BINARY", paste.getFullPathName());

    const juce::String driver = R"sh(cd "$HOME_DIR"; rm -f answer in out err
if [ "$MODE" = stdin ]; then
    mkfifo in; export ANSWER="$HOME_DIR/in"
    "$CLI" sign-in --no-browser <in >out 2>err & pid=$!
    exec 3>in
else
    export ANSWER="$HOME_DIR/answer"
    "$CLI" sign-in --redirect-file answer --json >out 2>err & pid=$!
fi
until grep -q '/oauth/authorize' out err 2>/dev/null; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
xdg-open "$(grep -ho 'http[^ ]*/oauth/authorize[^ ]*' out err)"
wait $pid; code=$?; exec 3>&-; exit $code
)sh";
    // The same sign-in runs twice, once through standard input and once through a redirect file,
    // with the session file deleted first each time.
    for (const auto* mode : { "stdin", "file" })
    {
        SCOPED_TRACE (mode);
        TestSupport::ScopedEnv m ("MODE", mode), h ("HOME_DIR", home.get().getFullPathName()),
            c ("CLI", cli.getFullPathName());
        (home / "config/TESK/Lumisto/settings.xml").deleteFile();
        const auto result = ToolRunner::run ("/bin/sh", { "-c", driver });
        const auto out = (home / "out").loadFileAsString(), err = (home / "err").loadFileAsString();
        EXPECT_EQ (result.exitStatus, exitSuccess) << out << err;
        // In stdin mode the text output names the account; in file mode the JSON output does.
        if (juce::String (mode) == "stdin")
            EXPECT_TRUE (out.contains ("Signed in as Dana Demo <demo@tesk.example>")) << out;
        else
            EXPECT_EQ (juce::JSON::parse (out)["account"]["email"].toString(), "demo@tesk.example") << out;
        EXPECT_TRUE ((home / "config/TESK/Lumisto/settings.xml").existsAsFile());
    }

    // An address that is not a sign-in, or answers another one, or none at all signs nothing in.
    const juce::String tooMuchInput = "sandolo-cli: more than 64 KiB came on standard input without a "
                                      "sign-in address: nothing was signed in";
    // Input given on standard input, and the last stderr line it must produce.
    struct Case
    {
        juce::String input, err;
    };
    // A redirect carrying a wrong state; a non-sign-in address after a blank line; no input at
    // all; and 65 KiB of newlines, more than the 64 KiB bound.
    const Case cases[] = {
        { "qmhub://oauth2?code=abc&state=forged\n", "sandolo-cli: the address does not answer this "
                                                    "sign-in (it comes from another one): nothing was "
                                                    "signed in" },
        { "\nhttps://id.example/\n", "sandolo-cli: \"https://id.example/\" is not a \"qmhub://oauth2\" "
                                     "sign-in address: nothing was signed in" },
        { "", "sandolo-cli: no sign-in address was given: nothing was signed in" },
        // Input that never gives an answer ends the command at the bound, not when memory runs out.
        { juce::String::repeatedString ("\n", 65 * 1024), tooMuchInput },
    };
    for (const auto& c : cases)
    {
        // Only the first 80 characters go into the trace, since one input is 65 KiB long.
        SCOPED_TRACE (c.input.substring (0, 80).toStdString());
        (home / "typed.txt").replaceWithText (c.input);
        const auto run = cliRun ({ "sign-in", "--no-browser", "-q" }, home / "typed.txt");
        EXPECT_EQ (run.exitCode, exitFailure);
        // Only the last stderr line is compared; earlier lines are not compared.
        EXPECT_EQ (run.err.fromLastOccurrenceOf ("\n", false, false), c.err) << run.err;
        EXPECT_EQ (run.out, "");
    }
    // /dev/zero never ends and holds no newline, so only the 64 KiB bound stops the read.
    const auto endless = cliRun ({ "sign-in", "--no-browser", "-q" }, juce::File ("/dev/zero"));
    EXPECT_EQ (endless.exitCode, exitFailure);
    EXPECT_EQ (endless.err.fromLastOccurrenceOf ("\n", false, false), tooMuchInput) << endless.err;

    // A file that could hold the command for ever (a FIFO nobody writes, a device) or is not the
    // user's own regular file is refused at once.
    const auto fifo = home / "answer.fifo";
    // A FIFO nobody writes would block an open for reading forever, so it must be refused before
    // any read.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = home / "answer.link";
    // The link points to the user's own regular file, yet a symbolic link is refused too.
    ASSERT_TRUE ((home / "typed.txt").createSymbolicLink (link, true));
    for (const auto& refused : { fifo, link, juce::File ("/dev/zero") })
    {
        SCOPED_TRACE (refused.getFullPathName().toStdString());
        const auto run = cliRun ({ "sign-in", "--redirect-file", refused.getFullPathName(), "-q" });
        EXPECT_EQ (run.exitCode, exitFailure);
        EXPECT_TRUE (run.err.contains (refused.getFullPathName() + " is not a regular file of yours"))
            << run.err;
    }

    // Without a display, and without --no-browser, it says so at once.
    TestSupport::ScopedEnv noX ("DISPLAY", ""), noWayland ("WAYLAND_DISPLAY", "");
    (home / "browser.txt").deleteFile();
    const auto run = cliRun ({ "sign-in" });
    EXPECT_EQ (run.exitCode, exitFailure);
    // Without a display and without --no-browser, the error names both the missing display and the
    // option to use instead.
    EXPECT_TRUE (run.err.contains ("no display") && run.err.contains ("--no-browser")) << run.err;
    EXPECT_FALSE ((home / "browser.txt").loadFileAsString().contains ("authorize"));
}
