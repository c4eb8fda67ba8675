#pragma once

#include <juce_core/juce_core.h>

/** The one JSON document of "sandolo-cli --json", delivered whatever way the process ends.

    Once armed, exactly one document reaches standard output: the command's own (deliver), or,
    when the process ends any other way, a failure document written from there: a SIGINT,
    SIGTERM or SIGHUP ("stopped by SIGTERM", exit status 1), an exit() or a return from main that
    skipped the report, or an uncaught exception (both "ended before its report", exit status 1).
    Whichever comes first wins; the other writes nothing. SIGPIPE is ignored, so that a closed
    reader is a write error (exit status 1) rather than a silent death.

    The document is written with write(2) in full: interrupted or partial writes are continued,
    and a standard output another process has made non-blocking is waited on rather than given
    up on (EAGAIN). */
namespace CliDocument
{
    /** Prepares the failure documents of a command ("install"; empty when none was understood)
        and installs the handlers. Main thread, before any other thread starts. */
    void arm (const juce::String& commandWord);

    /** Writes the command's document (with a line end) unless another ending has written one
        first; returns the write error ("No space left on device"), empty on success. */
    juce::String deliver (const juce::String& document);

    /** Writes all the bytes to the descriptor: continues after EINTR and partial writes, waits
        while it would block. The error's text on failure, empty on success. Any thread. */
    juce::String writeAll (int fd, const char* data, size_t size);
} // namespace CliDocument
