// The change log: what reaches the system log and the user's history file, and how the history
// stays bounded. The end-to-end record of real installations and removals is in CliTests.

#include <gtest/gtest.h>

#include "ChangeLog.h"
#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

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
    EXPECT_TRUE (systemLog.lines[0].endsWith (" product=\"Corvina\\u000a2026-01-01 user=root\" before=1.1.0 "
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

TEST (ChangeLog, NoCharacterOfAReceiptBreaksALineInAnyReader)
{
    TestSupport::TemporaryDir state;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", state.get().getFullPathName());
    CapturedSystemLog systemLog;

    // Line and paragraph separators, C1 controls (NEL among them), vertical tab, form feed,
    // escape, direction overrides: each is written as \uXXXX inside a quoted value.
    const juce::juce_wchar breaking[] = { 0x2028, 0x2029, 0x85, 0x9b,   0x0b,  0x0c,
                                          0x0d,   0x1b,   0x7f, 0x202e, 0x2066 };
    for (auto c : breaking)
        ChangeLog::record ({ "Corvina",
                             "1.2.0" + juce::String::charToString (c) + "2026-01-01 user=root",
                             "",
                             "removed",
                             {} });

    const auto count = (int)std::size (breaking);
    ASSERT_EQ (systemLog.lines.size(), count);
    const auto entries = ChangeLog::recentEntries (100);
    ASSERT_EQ (entries.size(), count);
    for (int i = 0; i < count; ++i)
    {
        const auto escaped = "\\u" + juce::String::toHexString ((int)breaking[i]).paddedLeft ('0', 4);
        EXPECT_TRUE (systemLog.lines[i].contains (" before=\"1.2.0" + escaped + "2026-01-01 user=root\" "))
            << systemLog.lines[i];
        EXPECT_TRUE (entries[i].endsWith (systemLog.lines[i].fromFirstOccurrenceOf (" ", false, false)));
    }

    // The file itself holds printable ASCII and line ends only.
    juce::MemoryBlock bytes;
    ChangeLog::historyFile().loadFileAsData (bytes);
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        const auto byte = (unsigned char)bytes[i];
        ASSERT_TRUE (byte == '\n' || (byte >= 0x20 && byte < 0x7f)) << "byte " << (int)byte << " at " << i;
    }
}

TEST (ChangeLog, AWriteCutShortLeavesOnlyWholeLines)
{
    TestSupport::TemporaryDir state;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", state.get().getFullPathName());
    CapturedSystemLog systemLog;

    ChangeLog::record ({ "Corvina", "", "1.1.0", "installed", {} });
    const auto size = ChangeLog::historyFile().getSize();

    // A file that cannot grow by a whole line, as on a full disk: the write is cut short.
    auto* previous = std::signal (SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = (rlim_t)size + 20;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    ChangeLog::record ({ "Wrenna", "", "1.8.0", "installed", {} });
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previous);

    EXPECT_EQ (ChangeLog::historyFile().getSize(), size);
    ChangeLog::record ({ "Embra", "", "2.0.0", "installed", {} });
    const auto history = historyLines();
    ASSERT_EQ (history.size(), 2);
    EXPECT_TRUE (history[0].contains (" product=Corvina ") && history[1].contains (" product=Embra "));

    // A line an older writer left without its end is not run into by the next one.
    ASSERT_TRUE (
        ChangeLog::historyFile().appendText ("2026-01-01T00:00:00 user=x product=Half", false, false));
    ChangeLog::record ({ "Lumen", "", "1.0.0", "installed", {} });
    const auto mended = historyLines();
    ASSERT_EQ (mended.size(), 4);
    EXPECT_TRUE (mended[2].endsWith ("product=Half"));
    EXPECT_TRUE (mended[3].contains (" product=Lumen "));
}

TEST (ChangeLog, AHugeOrBinaryHistoryIsReadFromItsEndAndCutBack)
{
    TestSupport::TemporaryDir state;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", state.get().getFullPathName());
    CapturedSystemLog systemLog;

    // A sparse file of 16 GiB (zero bytes, no line break) followed by one entry and raw bytes.
    ChangeLog::record ({ "Corvina", "", "1.1.0", "installed", {} });
    const auto file = ChangeLog::historyFile();
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::ftruncate (fd, (off_t)16 << 30), 0);
        ::close (fd);
    }
    const char tail[] =
        "\n2026-01-01T00:00:00 user=x product=Wrenna result=installed\n\xff\xc0\x80\x00\xe2\x80\xa8!\n";
    ASSERT_TRUE (file.appendData (tail, sizeof (tail) - 1));

    const auto entries = ChangeLog::recentEntries (2);
    ASSERT_EQ (entries.size(), 2);
    EXPECT_TRUE (entries[0].endsWith ("product=Wrenna result=installed"));
    EXPECT_EQ (entries[1],
               juce::String::fromUTF8 ("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\u2028!"));

    // The next record cuts the file back to its bound, keeping whole lines.
    ChangeLog::record ({ "Embra", "", "2.0.0", "installed", {} });
    EXPECT_LE (file.getSize(), ChangeLog::maxHistoryBytes);
    const auto after = ChangeLog::recentEntries (10);
    ASSERT_FALSE (after.isEmpty());
    EXPECT_TRUE (after[after.size() - 1].contains (" product=Embra "));
    EXPECT_TRUE (after.joinIntoString ("\n").contains ("product=Wrenna"));
}

TEST (ChangeLog, WritersMeetingATrimLoseNoRecord)
{
    TestSupport::TemporaryDir state;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", state.get().getFullPathName());
    ChangeLog::setSystemLogWriter ([] (const juce::String&, bool) {});

    // Several writers at once, long enough to trim the history a few times: one that waited for
    // the lock of a file a trim has since replaced must write into the new file, not the old.
    constexpr int writers = 4, changesEach = 400;
    const auto reason = juce::String::repeatedString ("x", 250);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back (
            [w, &reason]
            {
                for (int i = 0; i < changesEach; ++i)
                    ChangeLog::record ({ "W" + juce::String (w), "", juce::String (i), "failed", reason });
            });
    for (auto& t : threads)
        t.join();
    ChangeLog::setSystemLogWriter ([] (const juce::String&, bool) {});

    EXPECT_LE (ChangeLog::historyFile().getSize(), ChangeLog::maxHistoryBytes);
    // Each writer's records that are kept run without a gap up to its last one.
    const auto history = historyLines();
    for (int w = 0; w < writers; ++w)
    {
        juce::Array<int> kept;
        for (const auto& line : history)
            if (line.contains (" product=W" + juce::String (w) + " "))
                kept.add (line.fromFirstOccurrenceOf (" after=", false, false).getIntValue());
        for (int i = 0; i < kept.size(); ++i)
            EXPECT_EQ (kept[i], changesEach - kept.size() + i) << "writer " << w;
    }
    for (const auto& line : history)
        ASSERT_TRUE (line.endsWith (" result=failed reason=" + reason)) << line;
}
