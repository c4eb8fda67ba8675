#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** sandolo-cli's output: results on standard output, errors as one line each on standard error,
    and progress as a bar redrawn in place when standard output is a terminal, or as plain lines
    (one when a step starts) when it is not, so that logs and pipes stay readable.

    May be called from any thread; lines never interleave. */
class CliConsole
{
public:
    CliConsole();

    /** A result line on standard output. */
    void print (const juce::String& line);

    /** An error, "sandolo-cli: " and the text, as one line on standard error. */
    void error (const juce::String& text);

    /** Starts a step ("Downloading TESK Corvina"): the bar's label, or a plain line. */
    void beginStep (const juce::String& label);

    /** The step's progress: a fraction from 0 to 1, or a negative value when it is not known
        (the bar then shows a moving block). Draws nothing when not on a terminal. */
    void showProgress (double fraction);

    /** Ends the step's bar, so that the next line starts clean. */
    void endStep();

    /** True when progress is drawn as a bar. */
    bool isTerminal() const { return terminal; }

    /** The bar's text for a label and fraction at a width; tick moves the unknown-length block. */
    static juce::String barText (const juce::String& label, double fraction, int width, int tick);

private:
    void clearBarLocked();

    std::mutex lock;
    bool terminal = false;
    bool barShown = false;
    juce::String stepLabel;
    int tick = 0;
};
