#pragma once

#include <juce_core/juce_core.h>

/** The lines of the user's history file (ChangeLog) read back for "sandolo-cli log": each line is
    its time (ISO 8601) and the change's fields as key=value, a value with spaces, quotes or "="
    quoted with backslash escapes, an empty one written "-". Plain text work. */
namespace CliHistory
{
    struct Entry
    {
        juce::Time time;
        juce::String line; ///< the line as the file holds it
        juce::String user, program, product, versionBefore, versionAfter, result, reason;
    };

    /** The entry of one line; false when the line is not one the history writes. */
    bool parse (const juce::String& line, Entry& entry);

    /** The entry as the JSON document of "log --json" lists it (null for an empty field). */
    juce::var toJSON (const Entry& entry);
} // namespace CliHistory
