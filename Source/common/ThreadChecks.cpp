/*
 * Reports broken thread rules on stderr, aborting when the shared fatal switch is set, and tells
 * whether the caller is on the message thread.
 */
#include "ThreadChecks.h"

#include <cstdio>
#include <cstdlib>

namespace ThreadChecks
{
    namespace
    {
#if JUCE_DEBUG
        std::atomic<bool> fatal{ true };
#else
        std::atomic<bool> fatal{ false };
#endif
    } // namespace

    void setFatal (bool shouldStop)
    {
        fatal = shouldStop;
    }

    bool isFatal()
    {
        return fatal;
    }

    void ruleBroken (const char* rule, const char* file, int line)
    {
        std::fprintf (stderr, "thread rule broken: %s (%s:%d)\n", rule, file, line);
        // Flushed first, so the report still reaches the stream if abort follows.
        std::fflush (stderr);

        if (fatal)
            std::abort();

        // Reached only when checks are not fatal; the report above is then all a Release build
        // leaves.
        jassertfalse;
    }

    bool isMessageThread()
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        return messageManager == nullptr || messageManager->isThisTheMessageThread();
    }
} // namespace ThreadChecks
