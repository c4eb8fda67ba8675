#include "MessageThreadWatchdog.h"

namespace
{
    // Counts beginnings and ends of token exchanges; odd while one is under way.
    std::atomic<juce::uint32> tokenExchangeEdges{ 0 };

    constexpr int pauseBetweenTurnsMs = 2;

    // Stalls at least this long are listed with the time they ended, so that a reader can tell
    // those of the hub's start from those of the steps that followed.
    constexpr double notedStallMs = 20.0;
    constexpr int maxNotedStalls = 500;
} // namespace

MessageThreadWatchdog::TokenExchangeScope::TokenExchangeScope()
{
    ++tokenExchangeEdges;
}

MessageThreadWatchdog::TokenExchangeScope::~TokenExchangeScope()
{
    ++tokenExchangeEdges;
}

std::unique_ptr<MessageThreadWatchdog> MessageThreadWatchdog::startIfRequested()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("SANDOLO_STALL_WATCHDOG", {});

    if (! juce::File::isAbsolutePath (path))
        return nullptr;

    return std::make_unique<MessageThreadWatchdog> (juce::File (path));
}

MessageThreadWatchdog::MessageThreadWatchdog (const juce::File& reportFile)
    : juce::Thread ("stall watchdog")
    , report (reportFile)
{
    writeReport();
    startThread();
}

MessageThreadWatchdog::~MessageThreadWatchdog()
{
    // The posted turn may never be handled once the loop has stopped: don't wait for it.
    stopThread (2000);
    writeReport();
}

void MessageThreadWatchdog::run()
{
    while (! threadShouldExit())
    {
        // Shared with the posted message, which may outlive the watchdog at quit.
        struct Turn
        {
            std::atomic<bool> handled{ false };
            juce::WaitableEvent event;
        };

        auto turn = std::make_shared<Turn>();
        const auto edgesBefore = tokenExchangeEdges.load();
        const auto postedAt = juce::Time::getMillisecondCounterHiRes();

        juce::MessageManager::callAsync (
            [turn]
            {
                turn->handled = true;
                turn->event.signal();
            });

        while (! turn->handled && ! threadShouldExit())
            turn->event.wait (50);

        if (threadShouldExit())
            return;

        const auto waitedMs = juce::Time::getMillisecondCounterHiRes() - postedAt;
        const auto edgesAfter = tokenExchangeEdges.load();
        const bool duringTokenExchange = (edgesBefore % 2) == 1 || edgesAfter != edgesBefore;
        ++turns;

        auto& longest = duringTokenExchange ? longestExcludedMs : longestMs;

        const bool worthNoting = waitedMs >= notedStallMs && stalls.size() < maxNotedStalls;

        if (worthNoting)
        {
            juce::DynamicObject::Ptr stall = new juce::DynamicObject();
            stall->setProperty ("ms", waitedMs);
            stall->setProperty ("endedAt", juce::Time::currentTimeMillis());
            stall->setProperty ("duringTokenExchange", duringTokenExchange);
            stalls.add (juce::var (stall.get()));
        }

        if (waitedMs > longest)
            longest = waitedMs;

        if (worthNoting || waitedMs >= longest)
            writeReport();

        wait (pauseBetweenTurnsMs);
    }
}

void MessageThreadWatchdog::writeReport()
{
    juce::DynamicObject::Ptr result = new juce::DynamicObject();
    result->setProperty ("longestStallMs", longestMs);
    result->setProperty ("longestStallDuringTokenExchangeMs", longestExcludedMs);
    result->setProperty ("stalls", stalls);
    result->setProperty ("turns", turns);
    report.replaceWithText (juce::JSON::toString (juce::var (result.get()), true));
}
