#pragma once

#include <juce_core/juce_core.h>

/** Diagnostics that help a developer follow what happened (a tool's exit status, a step taken)
    but that are no error of the user's. Standard error holds errors only; these lines are written
    there, prefixed "sandolo debug: ", only when the environment variable SANDOLO_DEBUG is "1"
    when the process first asks.

    Any thread; lines never interleave. */
namespace DebugLog
{
    /** True when SANDOLO_DEBUG=1 (read once, on the first call). */
    bool isEnabled();

    /** Writes one line when the log is enabled; does nothing otherwise. */
    void write (const juce::String& line);
} // namespace DebugLog
