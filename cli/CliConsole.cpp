#include "CliConsole.h"

#include <iostream>
#include <unistd.h>

namespace
{
    constexpr int barWidth = 30;
}

CliConsole::CliConsole()
    : terminal (isatty (STDOUT_FILENO) != 0)
{
}

void CliConsole::print (const juce::String& line)
{
    const std::lock_guard<std::mutex> guard (lock);
    clearBarLocked();
    std::cout << line << std::endl;
}

void CliConsole::error (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    clearBarLocked();
    // One line whatever the message holds, so a script can take it as it is.
    std::cerr << "sandolo-cli: " << text.replaceCharacters ("\r\n", "  ").trimEnd() << std::endl;
}

void CliConsole::beginStep (const juce::String& label)
{
    const std::lock_guard<std::mutex> guard (lock);
    clearBarLocked();
    stepLabel = label;
    tick = 0;

    if (! terminal)
        std::cout << label << std::endl;
}

void CliConsole::showProgress (double fraction)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! terminal)
        return;

    std::cout << "\r" << barText (stepLabel, fraction, barWidth, tick++) << std::flush;
    barShown = true;
}

void CliConsole::endStep()
{
    const std::lock_guard<std::mutex> guard (lock);
    clearBarLocked();
}

void CliConsole::clearBarLocked()
{
    if (barShown)
        std::cout << "\r\033[K" << std::flush;
    barShown = false;
}

juce::String CliConsole::barText (const juce::String& label, double fraction, int width, int tick)
{
    juce::String bar;

    if (fraction < 0.0)
    {
        const int block = juce::jmax (1, width / 5);
        const int span = juce::jmax (1, width - block);
        const int position = tick % (2 * span);
        const int start = position < span ? position : 2 * span - position;
        bar = juce::String::repeatedString (" ", start) + juce::String::repeatedString ("=", block);
        bar = bar + juce::String::repeatedString (" ", width - bar.length());
        return label + "  [" + bar + "]";
    }

    const auto clamped = juce::jlimit (0.0, 1.0, fraction);
    const auto filled = juce::roundToInt (clamped * width);
    bar = juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled);
    return label + "  [" + bar + "] " + juce::String (juce::roundToInt (clamped * 100)).paddedLeft (' ', 3) +
           "%";
}
