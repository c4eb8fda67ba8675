#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

/** Runs an external program with an argument list, never through a shell: an identifier, a
    path or a name passed as an argument is always one plain argument, whatever characters it
    holds. This is the one way the hub starts tools.

    A program name without a "/" is looked up on PATH. Standard input is /dev/null, standard
    error is discarded, and standard output is read line by line.

    All functions may be called from any thread and wait for their own child only.
*/
namespace ToolRunner
{
    struct Result
    {
        bool started = false;    ///< false when the program could not be started
        int exitStatus = -1;     ///< the exit status, or -1 when it did not exit normally
        juce::StringArray lines; ///< standard output, one entry per line, line ends removed

        /** The same lines as the bytes the program printed. Text conversion ends a line at a NUL
            and guesses at bytes that are not UTF-8; a caller that must know exactly what was
            printed (a file listing whose paths get removed) reads these. */
        std::vector<std::string> byteLines;
    };

    /** Runs the program, reads its whole standard output and waits for it to end.
        @param maxLines  stop keeping lines after this many (the rest is still drained); -1 keeps all
    */
    Result run (const juce::String& program, const juce::StringArray& arguments, int maxLines = -1);

    /** Runs the program and returns the first line of its output (empty when none or when it
        could not be started). */
    juce::String firstLine (const juce::String& program, const juce::StringArray& arguments);

    /** An observer that sees every run before it starts (program and arguments); tests use it to
        record what the hub ran. Pass nullptr to remove. Not thread-safe to change while tools run. */
    using Observer = std::function<void (const juce::String& program, const juce::StringArray& arguments)>;
    void setObserver (Observer observer);
} // namespace ToolRunner
