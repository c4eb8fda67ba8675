// The change log: what reaches the system log and the user's history file, and how the history
// stays bounded. The end-to-end record of real installations and removals is in CliTests.

#include <gtest/gtest.h>

#include "ChangeLog.h"
#include "TestSupport.h"

#include <sys/stat.h>

namespace
{
    struct CapturedSystemLog
    {
        CapturedSystemLog()
        {
            ChangeLog::setSystemLogWriter ([this] (const juce::String& line, bool failure)
                                           { lines.add ((failure ? "ERR " : "NOTICE ") + line); });
        }
        ~CapturedSystemLog()
        {
            ChangeLog::setSystemLogWriter ([] (const juce::String&, bool) {});
        }

        juce::StringArray lines;
    };

    juce::StringArray historyLines()
    {
        juce::StringArray lines;
        lines.addLines (ChangeLog::historyFile().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }
} // namespace

TEST (ChangeLog, WritesEachChangeAsOneLineToTheSystemLogAndAPrivateHistory)
{
    TestSupport::TemporaryDir state;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", state.get().getFullPathName());
    CapturedSystemLog systemLog;

    // A receipt's text is outside data: a line break in it never begins a forged entry.
    ChangeLog::record ({ "Corvina\n2026-01-01 user=root", "1.1.0", "", "failed", "said \"no\"" });
    ChangeLog::record ({ "Wrenna", "", "1.8.0", "installed", {} });

    ASSERT_EQ (systemLog.lines.size(), 2);
    EXPECT_TRUE (systemLog.lines[0].startsWith ("ERR user="));
    EXPECT_TRUE (systemLog.lines[0].endsWith (" product=\"Corvina 2026-01-01 user=root\" before=1.1.0 "
                                              "after=- result=failed reason=\"said \\\"no\\\"\""))
        << systemLog.lines[0];
    EXPECT_TRUE (systemLog.lines[1].startsWith ("NOTICE user="));
    EXPECT_TRUE (systemLog.lines[1].endsWith (" product=Wrenna before=- after=1.8.0 result=installed"));

    // The history holds the same fields after the time.
    const auto history = historyLines();
    ASSERT_EQ (history.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (history[i].fromFirstOccurrenceOf (" ", false, false),
                   systemLog.lines[i].fromFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (ChangeLog::recentEntries (1), juce::StringArray (history[1]));

    struct stat info;
    ASSERT_EQ (stat (ChangeLog::historyFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (stat (ChangeLog::historyFile().getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (ChangeLog, HistoryDropsItsOldestWholeLinesToStayBounded)
{
    TestSupport::TemporaryDir state;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", state.get().getFullPathName());
    CapturedSystemLog systemLog;

    const auto reason = juce::String::repeatedString ("x", 200);
    const int changes = (int)(ChangeLog::maxHistoryBytes / 200) * 2;
    for (int i = 0; i < changes; ++i)
        ChangeLog::record ({ "P" + juce::String (i), "1.0", "2.0", "failed", reason });

    EXPECT_LE (ChangeLog::historyFile().getSize(), ChangeLog::maxHistoryBytes);
    const auto history = historyLines();
    ASSERT_GT (history.size(), changes / 8);
    EXPECT_TRUE (history[history.size() - 1].contains (" product=P" + juce::String (changes - 1) + " "));
    // Every kept line is whole, and they are the newest, in order.
    const auto first = changes - history.size();
    for (int i = 0; i < history.size(); ++i)
        ASSERT_TRUE (history[i].contains (" product=P" + juce::String (first + i) + " before=1.0"))
            << history[i];
}
