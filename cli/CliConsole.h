#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** sandolo-cli's output: results on standard output, errors as one line each on standard error,
    and progress as a bar redrawn in place when standard output is a terminal, or as plain lines
    (one when a step starts) when it is not, so that logs and pipes stay readable.

    Every write to standard output is checked once flushed: a full disk, a closed pipe or a closed
    standard output is remembered (see outputProblem), so that the program can fail instead of
    reporting success for output nobody received.

    With -q, or with --json (whose one document is written with document()), results and
    progress are not written; with -v, detail() lines are. Errors are always written.

    May be called from any thread; lines never interleave. */
class CliConsole
{
public:
    /** Puts /dev/null on standard input, output or error if the process was started with one
        of them closed, so that no file the program opens later takes its place and receives the
        output; a closed standard output counts as a failed write. Main thread, before any other
        thread starts. */
    CliConsole();

    /** What is written besides errors: `results` false for -q and --json, `details` true for -v.
        Main thread, before the command starts. */
    void setShown (bool results, bool details);

    /** Text written to standard output as it is (help, version, the JSON document), whatever
        setShown said; checked like print. */
    void write (const juce::String& text);

    /** A result line on standard output (not with -q or --json). */
    void print (const juce::String& line);

    /** A line on what is done on the way, on standard output with -v only. */
    void detail (const juce::String& line);

    /** A line the user must read to go on (the sign-in address to visit): on standard output,
        or on standard error when standard output carries only the JSON document. */
    void instruction (const juce::String& line);

    /** Asks a yes/no question when standard input and the standard error are a terminal: the
        question and " [y/N] " on standard error, then one line from standard input; true only for
        "y" or "yes" (any letter case). Without a terminal nothing is asked and the answer is yes,
        so that a script never waits on a question. Any thread. */
    bool confirm (const juce::String& question);

    enum class Answer
    {
        given,      ///< a line that is not empty was read
        endOfInput, ///< standard input ended before one
        tooLong,    ///< more than the bound was read before one
        timedOut    ///< the deadline passed before one
    };

    /** Reads standard input up to the first line that is not empty (trimmed into answer; a last
        line without its line end counts), at most maxBytes in all and until the deadline (a
        juce::Time::getMillisecondCounter value) at the latest, however the input behaves: a
        pipe that never ends or never writes holds the command no longer. Main thread. */
    Answer readAnswer (size_t maxBytes, juce::uint32 deadline, juce::String& answer);

    /** An error, "sandolo-cli: " and the text, as one line on standard error. */
    void error (const juce::String& text);

    /** The first error written (without "sandolo-cli: "); empty when there was none. */
    juce::String firstError() const;

    /** Starts a step ("Downloading TESK Corvina"): the bar's label, or a plain line. */
    void beginStep (const juce::String& label);

    /** The step's progress: a fraction from 0 to 1, or a negative value when it is not known
        (the bar then shows a moving block). Draws nothing when not on a terminal. */
    void showProgress (double fraction);

    /** Ends the step's bar, so that the next line starts clean. */
    void endStep();

    /** Why a write to standard output failed ("No space left on device"); empty while every
        write has succeeded. */
    juce::String outputProblem() const;

    /** True when progress is drawn as a bar. */
    bool isTerminal() const { return terminal; }

    /** The bar's text for a label and fraction at a width; tick moves the unknown-length block. */
    static juce::String barText (const juce::String& label, double fraction, int width, int tick);

private:
    void clearBarLocked();
    void checkOutputLocked();

    mutable std::mutex lock;
    juce::String problem;
    juce::String firstErrorText;
    bool terminal = false;
    bool results = true, details = false;
    bool barShown = false;
    juce::String stepLabel;
    int tick = 0;
};
