/*
 * Serializes every console write behind one mutex, so lines from any thread never interleave, and
 * keeps the output state that all methods share: whether results and details are shown, whether a
 * progress bar is on screen, and the first output failure and first error. Each path that writes
 * text first erases a visible bar, then checks the stream after flushing. Progress runs as
 * beginStep, then repeated showProgress calls that redraw barText in place, then endStep. The
 * constructor must run before other threads start, because it fills closed standard descriptors
 * with /dev/null.
 */
#include "CliConsole.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace
{
    constexpr int barWidth = 30;

    // Only EBADF means closed; any other fcntl failure is taken as an open descriptor, so that
    // descriptor is left alone.
    bool isOpen (int fd)
    {
        return fcntl (fd, F_GETFD) != -1 || errno != EBADF;
    }
} // namespace

CliConsole::CliConsole()
{
    // open() takes the lowest free descriptor, so going up from 0 fills each closed one in turn.
    for (const int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
    {
        if (isOpen (fd))
            continue;

        if (fd == STDOUT_FILENO)
            problem = "standard output is closed";

        // Lower descriptors are filled first, so open normally returns fd itself and keeps it; if
        // it returns another descriptor, dup2 copies it onto fd and the spare is closed.
        const auto placeholder = open ("/dev/null", O_RDWR);
        if (placeholder >= 0 && placeholder != fd)
        {
            dup2 (placeholder, fd);
            close (placeholder);
        }
    }

    // A closed standard output never counts as a terminal, so no bar is drawn into /dev/null.
    terminal = problem.isEmpty() && isatty (STDOUT_FILENO) != 0;
}

void CliConsole::write (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    clearBarLocked();
    // errno is cleared so that checkOutputLocked sees only an error from this write.
    errno = 0;
    std::cout << text << std::flush;
    checkOutputLocked();
}

void CliConsole::setShown (bool showResults, bool showDetails)
{
    const std::lock_guard<std::mutex> guard (lock);
    results = showResults;
    // Details need results, so -q or --json also silence -v lines.
    details = showDetails && showResults;
}

void CliConsole::print (const juce::String& line)
{
    {
        // The lock is released before write, which takes the same non-recursive mutex again.
        const std::lock_guard<std::mutex> guard (lock);
        if (! results)
            return;
    }
    write (line + "\n");
}

void CliConsole::detail (const juce::String& line)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! details)
            return;
    }
    write (line + "\n");
}

void CliConsole::instruction (const juce::String& line)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! results)
        {
            // With results off, the line goes to standard error, so the user still sees it while
            // standard output carries only the JSON document.
            std::cerr << line << std::endl;
            return;
        }
    }
    write (line + "\n");
}

juce::String CliConsole::firstError() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return firstErrorText;
}

juce::String CliConsole::outputProblem() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return problem;
}

void CliConsole::checkOutputLocked()
{
    // The stream keeps its failed state, so later writes cannot hide the first failure's reason.
    const auto error = errno;
    if (! std::cout && problem.isEmpty())
        problem = error != 0 ? juce::String (std::strerror (error)) : juce::String ("write error");
}

bool CliConsole::confirm (const juce::String& question)
{
    if (isatty (STDIN_FILENO) == 0 || isatty (STDERR_FILENO) == 0)
        return true;

    {
        const std::lock_guard<std::mutex> guard (lock);
        clearBarLocked();
        std::cerr << question << " [y/N] " << std::flush;
    }
    std::string answer;
    // End of input counts as no.
    if (! std::getline (std::cin, answer))
        return false;
    const auto reply = juce::String::fromUTF8 (answer.c_str()).trim().toLowerCase();
    return reply == "y" || reply == "yes";
}

CliConsole::Answer CliConsole::readAnswer (size_t maxBytes, juce::uint32 deadline, juce::String& answer)
{
    answer = {};
    std::string line;
    size_t total = 0;
    const auto taken = [&]
    {
        // Trims the gathered text; a blank line is discarded and reading goes on.
        answer = juce::String::fromUTF8 (line.data(), (int)line.size()).trim();
        line.clear();
        return answer.isNotEmpty();
    };

    for (;;)
    {
        // The unsigned difference cast to int stays correct across counter wraparound; a deadline
        // that has passed gives zero or less.
        const auto left = (int)(deadline - juce::Time::getMillisecondCounter());
        if (left <= 0)
            return Answer::timedOut;

        pollfd input{ STDIN_FILENO, POLLIN, 0 };
        const auto ready = ::poll (&input, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue; // the deadline is looked at again
        if (ready < 0)
            return Answer::endOfInput;

        char buffer[4096];
        const auto got = ::read (STDIN_FILENO, buffer, sizeof (buffer));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return taken() ? Answer::given : Answer::endOfInput;

        for (ssize_t i = 0; i < got; ++i)
        {
            // Line ends count toward maxBytes: with maxBytes 4, "abcd\n" fails on its fifth byte.
            if (++total > maxBytes)
                return Answer::tooLong;
            if (buffer[i] != '\n')
                line += buffer[i];
            else if (taken())
                return Answer::given;
        }
    }
}

void CliConsole::error (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    clearBarLocked();
    // One line whatever the message holds, so a script can take it as it is.
    const auto line = text.replaceCharacters ("\r\n", "  ").trimEnd();
    if (firstErrorText.isEmpty())
        firstErrorText = line;
    std::cerr << "sandolo-cli: " << line << std::endl;
}

void CliConsole::beginStep (const juce::String& label)
{
    const std::lock_guard<std::mutex> guard (lock);
    clearBarLocked();
    stepLabel = label;
    tick = 0;

    if (! results)
        return;

    // Off a terminal, the label is printed once as a plain line, and showProgress draws nothing.
    if (! terminal)
    {
        errno = 0;
        std::cout << label << std::endl;
        checkOutputLocked();
    }
}

void CliConsole::showProgress (double fraction)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! terminal || ! results)
        return;

    // The carriage return draws the bar over itself; tick advances only the unknown-length block.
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
        // Unknown length: a block a fifth of the width bounces from end to end. At width 30, the
        // block is 6 and the span 24; tick 30 gives position 30, so the block starts at 48 - 30 =
        // 18.
        const int block = juce::jmax (1, width / 5);
        const int span = juce::jmax (1, width - block);
        const int position = tick % (2 * span);
        const int start = position < span ? position : 2 * span - position;
        bar = juce::String::repeatedString (" ", start) + juce::String::repeatedString ("=", block);
        bar = bar + juce::String::repeatedString (" ", width - bar.length());
        return label + "  [" + bar + "]";
    }

    const auto clamped = juce::jlimit (0.0, 1.0, fraction);
    // Values outside 0..1 are clamped first. At width 30, a fraction of 0.5 fills 15 cells and
    // shows " 50%".
    const auto filled = juce::roundToInt (clamped * width);
    bar = juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled);
    return label + "  [" + bar + "] " + juce::String (juce::roundToInt (clamped * 100)).paddedLeft (' ', 3) +
           "%";
}
