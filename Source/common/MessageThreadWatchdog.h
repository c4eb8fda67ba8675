#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** Measures how long the message thread goes without turning its loop, for the benchmark.

    Enabled by the environment variable SANDOLO_STALL_WATCHDOG holding an absolute file path. A
    thread of its own then posts one small message at a time to the message thread and times how
    long each waits to be handled: the longest wait is the longest stall of the window. The file
    is rewritten, as one JSON object, whenever a longer stall is seen:

        { "longestStallMs": 12.5, "longestStallDuringTokenExchangeMs": 310.0, "turns": 5230,
          "stalls": [ { "ms": 24.1, "endedAt": 1765592000123, "duringTokenExchange": false }, ... ] }

    "stalls" lists every wait of 20 ms or more with the time it ended (milliseconds since 1970).

    The sign-in's token exchange blocks the message thread by design (up to the request time-out);
    stalls that overlap it are recorded apart, under their own key, through TokenExchangeScope.
*/
class MessageThreadWatchdog : private juce::Thread
{
public:
    /** Starts the watchdog when SANDOLO_STALL_WATCHDOG names a file; otherwise returns null.
        Message thread. */
    static std::unique_ptr<MessageThreadWatchdog> startIfRequested();

    explicit MessageThreadWatchdog (const juce::File& report);
    ~MessageThreadWatchdog() override;

    /** Marks the token exchange on the message thread, for as long as the object lives. Costs
        nothing when no watchdog runs. */
    struct TokenExchangeScope
    {
        TokenExchangeScope();
        ~TokenExchangeScope();
    };

private:
    void run() override;
    void writeReport();

    const juce::File report;
    double longestMs = 0.0, longestExcludedMs = 0.0;
    juce::Array<juce::var> stalls;
    juce::int64 turns = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadWatchdog)
};
