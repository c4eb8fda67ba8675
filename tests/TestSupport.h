#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <optional>
#include <string>

/** Small helpers shared by the tests. */
namespace TestSupport
{
    /** The repository's root folder. */
    inline juce::File sourceDir()
    {
        return juce::File (SANDOLO_SOURCE_DIR);
    }

    /** The build folder of this test executable. */
    inline juce::File binaryDir()
    {
        return juce::File (SANDOLO_BINARY_DIR);
    }

    /** The folder of stand-in tools (pkgutil, hdiutil, installer, osascript, ...). */
    inline juce::File sandboxBinDir()
    {
        return sourceDir().getChildFile ("sandbox/bin");
    }

    /** The sandbox's stand-in receipt tool, which the hub runs when SANDOLO_PKGUTIL_PATH names it. */
    inline juce::String sandboxReceiptTool()
    {
        return sandboxBinDir().getChildFile ("pkgutil").getFullPathName();
    }

    /** Sets an environment variable for the life of the object, restoring the old value after. */
    class ScopedEnv
    {
    public:
        ScopedEnv (const char* name, const juce::String& value)
            : varName (name)
        {
            if (auto* old = std::getenv (name))
                previous = std::string (old);
            setenv (name, value.toRawUTF8(), 1);
        }

        ~ScopedEnv()
        {
            if (previous)
                setenv (varName.c_str(), previous->c_str(), 1);
            else
                unsetenv (varName.c_str());
        }

    private:
        std::string varName;
        std::optional<std::string> previous;
    };

    /** Puts a folder first on PATH for the life of the object. */
    class ScopedPathPrefix
    {
    public:
        explicit ScopedPathPrefix (const juce::File& dir)
            : env ("PATH", dir.getFullPathName() + ":" +
                               juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"))
        {
        }

    private:
        ScopedEnv env;
    };

    /** Collects the messages a broadcaster delivers (on the message thread). Given a broadcaster,
        it listens for its own lifetime; default-constructed, the test registers it. */
    class MessageRecorder : public juce::ActionListener
    {
    public:
        MessageRecorder() = default;

        explicit MessageRecorder (juce::ActionBroadcaster& source)
            : broadcaster (&source)
        {
            broadcaster->addActionListener (this);
        }

        ~MessageRecorder() override
        {
            if (broadcaster != nullptr)
                broadcaster->removeActionListener (this);
        }

        void actionListenerCallback (const juce::String& message) override { messages.add (message); }

        juce::StringArray messages;

    private:
        juce::ActionBroadcaster* broadcaster = nullptr;
    };

    /** A fresh temporary folder, deleted with everything in it when the object goes. */
    class TemporaryDir
    {
    public:
        TemporaryDir()
            // A random name: tests run in parallel processes, which would race for the same
            // "next free" name.
            : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("sandolo-test-" + juce::Uuid().toString()))
        {
            dir.createDirectory();
        }

        ~TemporaryDir() { dir.deleteRecursively(); }

        const juce::File& get() const { return dir; }
        juce::File operator/ (const juce::String& relative) const { return dir.getChildFile (relative); }

    private:
        juce::File dir;
    };

    /** A stand-in desktop opener: an "xdg-open" first on PATH for the life of the object. Each
        call adds the line "<argument count>:<first argument>" to its log, which appears whole
        (written aside, then renamed into place). */
    class StandInOpener
    {
    public:
        StandInOpener()
        {
            const auto log = logFile().getFullPathName();
            const auto script = dir / "xdg-open";
            script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + log + ".part' && cp '" +
                                        log + ".part' '" + log + ".tmp' && mv '" + log + ".tmp' '" + log +
                                        "'\n",
                                    false, false, "\n");
            script.setExecutePermission (true);
        }

        bool wasCalled() const { return logFile().existsAsFile(); }

        /** One entry per call, oldest first. */
        juce::StringArray calls() const
        {
            juce::StringArray lines;
            lines.addLines (logFile().loadFileAsString());
            lines.removeEmptyStrings();
            return lines;
        }

    private:
        juce::File logFile() const { return dir / "opened.txt"; }

        TemporaryDir dir;
        ScopedPathPrefix path{ dir.get() };
    };
    /** Whether an X display is there. A message box (juce::NativeMessageBox) needs one: every
        test that makes the hub show one skips without it (SANDOLO_SKIP_WITHOUT_DISPLAY). */
    inline bool hasDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }
} // namespace TestSupport

/** Skips the running test when there is no display to show its message boxes on. */
#define SANDOLO_SKIP_WITHOUT_DISPLAY()                                                                       \
    if (! TestSupport::hasDisplay())                                                                         \
    GTEST_SKIP() << "shows a message box, which needs a display"
