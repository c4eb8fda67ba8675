/*
 * Ensures that --json puts one JSON document on standard output by letting the command's report, a
 * signal handler, the atexit handler and the terminate handler compete for a single atomic claim.
 * arm builds every failure document in advance as a std::string, so the handlers only copy bytes
 * with write(2) and then _exit; it must run before other threads start. Whichever ending wins the
 * claim writes its document. A handler that loses returns quietly, and a deliver that loses blocks
 * until the handler ends the process.
 */
#include "CliDocument.h"

#include "CliJson.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace CliDocument
{
    namespace
    {
        /** Set by whichever ending writes the document first. */
        std::atomic<bool> claimed{ false };
        // Without arm, deliver writes directly and never competes for the claim.
        bool armed = false;

        // Made before anything can go wrong, so that the handlers only write bytes.
        std::string interruptedBy[3]; // SIGINT, SIGTERM, SIGHUP
        std::string endedEarly;

        constexpr int handledSignals[] = { SIGINT, SIGTERM, SIGHUP };

        std::string failureDocument (const juce::String& commandWord, const juce::String& error)
        {
            auto* root = new juce::DynamicObject();
            root->setProperty ("schema", 1);
            root->setProperty ("command", commandWord);
            root->setProperty ("exitCode", 1);
            root->setProperty ("error", error);
            // exitCode 1 matches the _exit(1) status that every failure path ends with.
            return (CliJson::format (juce::var (root)) + "\n").toStdString();
        }

        bool claim()
        {
            // exchange returns the old value, so exactly one caller across threads and handlers
            // sees false and wins.
            return ! claimed.exchange (true);
        }

        /** Signal-safe: write(2), poll(2) and _exit(2) only. */
        void writeAndEnd (const std::string& document)
        {
            writeAll (STDOUT_FILENO, document.data(), document.size());
            // _exit skips atexit handlers and stream flushing, so onExitWithoutReport cannot write
            // a second document.
            _exit (1);
        }

        extern "C" void onSignal (int signalNumber)
        {
            // The command's own document is being written: it ends the process in a moment.
            if (! claim())
                return;
            for (size_t i = 0; i < std::size (handledSignals); ++i)
                if (handledSignals[i] == signalNumber)
                    writeAndEnd (interruptedBy[i]);
            // A signal missing from the table still ends the process, with no document.
            _exit (1);
        }

        void onExitWithoutReport()
        {
            // After a deliver the claim is already taken, so a normal exit writes nothing here.
            if (claim())
                writeAndEnd (endedEarly);
        }

        void onTerminate()
        {
            if (claim())
                writeAndEnd (endedEarly);
            // Reached only when another ending holds the claim; abort keeps the usual abnormal end
            // of an uncaught exception.
            std::abort();
        }
    } // namespace

    juce::String writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);
            if (written > 0)
            {
                data += written;
                size -= (size_t)written;
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                pollfd ready{ fd, POLLOUT, 0 };
                ::poll (&ready, 1, -1);
                continue;
            }
            // A write that returns zero would loop forever, so it is reported as a failure.
            return written == 0 ? juce::String ("nothing could be written")
                                : juce::String (std::strerror (errno));
        }
        return {};
    }

    void arm (const juce::String& commandWord)
    {
        const char* names[] = { "SIGINT", "SIGTERM", "SIGHUP" };
        for (size_t i = 0; i < std::size (handledSignals); ++i)
            interruptedBy[i] =
                failureDocument (commandWord, "sandolo-cli was stopped by " + juce::String (names[i]));
        endedEarly = failureDocument (commandWord, "sandolo-cli ended before its report");

        // With SIGPIPE ignored, a closed reader makes write fail with EPIPE, which writeAll
        // reports as text.
        std::signal (SIGPIPE, SIG_IGN);
        struct sigaction action
        {
        };
        // The empty braces leave sa_flags at zero, so no flag such as SA_RESTART is set.
        action.sa_handler = onSignal;
        sigemptyset (&action.sa_mask);
        for (const auto s : handledSignals)
            sigaction (s, &action, nullptr);
        std::atexit (onExitWithoutReport);
        std::set_terminate (onTerminate);
        armed = true;
    }

    juce::String deliver (const juce::String& document)
    {
        // Losing the claim means a handler is already writing; looping on pause waits for that
        // handler's _exit instead of writing a second document.
        if (armed && ! claim())
        {
            // A signal's handler is writing its document and ends the process.
            for (;;)
                pause();
        }
        const auto text = (document + "\n").toStdString();
        return writeAll (STDOUT_FILENO, text.data(), text.size());
    }
} // namespace CliDocument
