/*
 * Tests ToolRunner, which runs a program with a list of arguments and returns its standard output
 * as lines, whether it started and its exit status. Arguments holding quotes, substitutions and
 * newlines must reach the program as literal text, standard error is dropped, output can be capped
 * at a number of lines, and a set observer is told of each run.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ToolRunner.h"

TEST (ToolRunner, ArgumentsArePlainTextNeverShellSyntax)
{
    TestSupport::TemporaryDir dir;
    auto marker = dir / "pwned";
    const juce::StringArray hostile{ "a \"quoted\" name", "it's",
                                     "two  spaces",       "$(touch " + marker.getFullPathName() + ")",
                                     "line\nbreak",       "`id`;rm -rf x" };

    // printf reuses the format "%s|\n" for each remaining argument, so each one prints followed by
    // "|" and a newline.
    juce::StringArray args ("%s|\\n");
    args.addArray (hostile);
    auto result = ToolRunner::run ("printf", args);

    ASSERT_TRUE (result.started);
    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_EQ (result.lines.joinIntoString ("\n"),
               juce::String ("a \"quoted\" name|\nit's|\ntwo  spaces|\n$(touch ") + marker.getFullPathName() +
                   ")|\nline\nbreak|\n`id`;rm -rf x|");
    // The $(touch …) argument was printed, not run, so the marker was never made.
    EXPECT_FALSE (marker.exists());
}

TEST (ToolRunner, ReportsStatusDiscardsStderrAndLimitsLines)
{
    // The last argument 2 keeps only the first two lines; "err" went to standard error and "three"
    // was cut.
    auto result = ToolRunner::run ("sh", { "-c", "echo one; echo two; echo err >&2; echo three; exit 3" }, 2);
    EXPECT_TRUE (result.started);
    EXPECT_EQ (result.exitStatus, 3);
    EXPECT_EQ (result.lines, juce::StringArray ({ "one", "two" }));

    // firstLine also returns a last line with no newline, and an empty string when there is no
    // output.
    EXPECT_EQ (ToolRunner::firstLine ("sh", { "-c", "printf 'last line without end'" }),
               "last line without end");
    EXPECT_EQ (ToolRunner::firstLine ("sh", { "-c", "true" }), "");
}

TEST (ToolRunner, MissingProgramIsNotStarted)
{
    auto result = ToolRunner::run ("/nonexistent/tool", {});
    EXPECT_FALSE (result.started);
    EXPECT_TRUE (result.lines.isEmpty());
    // A program not found gives an empty line rather than an error.
    EXPECT_EQ (ToolRunner::firstLine ("sandolo-no-such-tool", {}), "");
}

TEST (ToolRunner, ObserverSeesEveryRun)
{
    juce::StringArray seen;
    ToolRunner::setObserver ([&] (const juce::String& program, const juce::StringArray& args)
                             { seen.add (program + " " + args.joinIntoString (",")); });
    ToolRunner::run ("true", { "a b", "c" });
    ToolRunner::setObserver (nullptr);
    // With the observer cleared, this run goes unrecorded.
    ToolRunner::run ("true", {});

    EXPECT_EQ (seen, juce::StringArray ({ "true a b,c" }));
}
