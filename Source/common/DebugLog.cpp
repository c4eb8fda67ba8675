/*
 * Writes developer diagnostics to standard error only when SANDOLO_DEBUG is exactly "1", with a
 * mutex so that lines from different threads never interleave.
 */
#include "DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace DebugLog
{
    bool isEnabled()
    {
        // A function-local static is initialised once, safely across threads, so a later change to
        // the variable is never seen.
        static const bool enabled = []
        {
            const auto* value = std::getenv ("SANDOLO_DEBUG");
            return value != nullptr && std::strcmp (value, "1") == 0;
        }();
        return enabled;
    }

    void write (const juce::String& line)
    {
        if (! isEnabled())
            return;

        static std::mutex lock;
        const std::lock_guard<std::mutex> guard (lock);
        std::fprintf (stderr, "sandolo debug: %s\n", line.toRawUTF8());
        std::fflush (stderr);
    }
} // namespace DebugLog
