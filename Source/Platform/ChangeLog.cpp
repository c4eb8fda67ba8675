#include "ChangeLog.h"

#include "BoundedParse.h"
#include "ExecutableLocation.h"

#include <string>

namespace
{
    /** True for a character that some reader takes as the end of a line or a control of the
        terminal or of the text's direction: C0 and C1 controls, DEL, the Unicode line and
        paragraph separators, the direction overrides and isolates, the byte order mark. */
    bool mayBreakALine (juce::juce_wchar c)
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
               (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
    }

    /** The text with every such character written as \uXXXX. */
    juce::String escapeLineBreaks (const juce::String& text)
    {
        juce::String escaped;
        for (auto c : text)
        {
            if (mayBreakALine (c))
                escaped << "\\u" << juce::String::toHexString ((int)c).paddedLeft ('0', 4);
            else
                escaped += juce::String::charToString (c);
        }
        return escaped;
    }

    juce::String field (const juce::String& value)
    {
        if (value.isEmpty())
            return "-";

        bool plain = ! value.containsAnyOf (" \"=\\");
        for (auto c : value)
            plain = plain && ! mayBreakALine (c);
        if (plain)
            return value;
        return "\"" + escapeLineBreaks (value.replace ("\\", "\\\\").replace ("\"", "\\\"")) + "\"";
    }

    /** What "sandolo-cli log" reads back at most: the newest entries of a history the size it
        is kept at, whatever size the file has grown to. */
    constexpr size_t maxReadBytes = (size_t)ChangeLog::maxHistoryBytes + 64 * 1024;
} // namespace

std::function<void (const juce::String&, bool)>& ChangeLog::systemLogWriter()
{
    static std::function<void (const juce::String&, bool)> writer;
    return writer;
}

void ChangeLog::setSystemLogWriter (std::function<void (const juce::String&, bool)> writer)
{
    systemLogWriter() = std::move (writer);
}

juce::String ChangeLog::describe (const Change& change, const juce::String& user, const juce::String& program)
{
    auto line = "user=" + field (user) + " program=" + field (program) +
                " product=" + field (change.productId) + " before=" + field (change.versionBefore) +
                " after=" + field (change.versionAfter) + " result=" + field (change.result);
    if (change.reason.isNotEmpty())
        line << " reason=" << field (change.reason);
    return line;
}

void ChangeLog::record (const Change& change)
{
    const auto line = describe (change, userName(), ExecutableLocation::runningExecutable().getFileName());
    const auto failure = change.result == "failed";

    if (auto& writer = systemLogWriter())
        writer (line, failure);
    else
        writeSystemLog (line, failure);

    appendToHistory (historyFile(), juce::Time::getCurrentTime().toISO8601 (true) + " " + line + "\n");
}

juce::StringArray ChangeLog::recentEntries (int count)
{
    // Only the end of the file is read, whatever its size; the first line read is cut unless
    // the read began at the start. Each line is shown as text, every byte that cannot be shown
    // as it is escaped, so that no entry spreads over two lines.
    bool fromStart = false;
    const auto tail = readHistoryTail (historyFile(), maxReadBytes, fromStart);

    juce::StringArray lines;
    size_t start = 0;
    if (! fromStart)
    {
        const auto firstBreak = tail.find ('\n');
        start = firstBreak == std::string::npos ? tail.size() : firstBreak + 1;
    }
    while (start < tail.size())
    {
        // A last line without its end is not a record: one being written, or one a write cut
        // short left behind.
        const auto end = tail.find ('\n', start);
        if (end == std::string::npos)
            break;
        const auto line = escapeLineBreaks (BoundedParse::textFromUTF8 (tail.data() + start, end - start));
        if (line.trim().isNotEmpty())
            lines.add (line);
        start = end + 1;
    }

    if (count < 0)
        count = 0;
    if (lines.size() > count)
        lines.removeRange (0, lines.size() - count);
    return lines;
}
