#include "ChangeLog.h"

#include "ExecutableLocation.h"

namespace
{
    juce::String field (const juce::String& value)
    {
        if (value.isEmpty())
            return "-";

        juce::String clean;
        for (auto c : value)
            clean += juce::String::charToString (c < 0x20 || c == 0x7f ? (juce::juce_wchar)' ' : c);

        if (! clean.containsAnyOf (" \"=\\"))
            return clean;
        return "\"" + clean.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }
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
    juce::StringArray lines;
    lines.addLines (historyFile().loadFileAsString());
    lines.removeEmptyStrings();
    if (lines.size() > count)
        lines.removeRange (0, lines.size() - count);
    return lines;
}
