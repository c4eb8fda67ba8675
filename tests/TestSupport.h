#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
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
    /** Delivers every message posted so far, and what those post in turn (a few rounds deep):
        a marker message is posted behind them and the loop runs until it has arrived, so no
        clock decides whether they were delivered. Message thread only. */
    inline void dispatchPendingMessages()
    {
        for (int round = 0; round < 3; ++round)
        {
            auto arrived = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([arrived] { *arrived = true; });
            while (! *arrived)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    /** Puts a component on the desktop as a window of its own for the test's lifetime and drives
        it as the user's keyboard and mouse would: through its window, so that focus traversal,
        modal menus and blocked clicks behave as in the running hub. Message thread; display tests
        only. */
    class DesktopWindow
    {
    public:
        DesktopWindow (juce::Component& componentToShow, juce::Rectangle<int> bounds)
            : component (componentToShow)
        {
            component.setBounds (bounds);
            component.addToDesktop (0);
            component.setVisible (true);
            component.toFront (true);
            // The window can take the focus only once it is mapped: asked until it has it.
            waitFor (
                [this]
                {
                    if (getPeer().isFocused())
                        return component.isShowing();
                    getPeer().grabFocus();
                    return false;
                });
        }

        ~DesktopWindow()
        {
            juce::PopupMenu::dismissAllActiveMenus();
            dispatchPendingMessages();
            component.removeFromDesktop();
        }

        juce::ComponentPeer& getPeer() const { return *component.getPeer(); }

        /** One key press as the window receives it (Tab moves the focus when nothing takes it). */
        void press (const juce::KeyPress& key)
        {
            getPeer().handleKeyPress (key);
            dispatchPendingMessages();
        }

        /** Moves the pointer (the screen's and the window's) to a point on the screen. */
        void moveMouseTo (juce::Point<int> screenPosition)
        {
            juce::Desktop::setMousePosition (screenPosition);
            mouseEvent (screenPosition, {});
        }

        /** A left click at a point on the screen: press and release, each delivered in full. */
        void click (juce::Point<int> screenPosition)
        {
            juce::Desktop::setMousePosition (screenPosition);
            mouseEvent (screenPosition, {});
            mouseEvent (screenPosition, juce::ModifierKeys::leftButtonModifier);
            mouseEvent (screenPosition, {});
        }

        /** Runs the message loop until the condition holds (true) or a minute has passed (false). */
        static bool waitFor (const std::function<bool()>& condition)
        {
            const auto end = juce::Time::getMillisecondCounter() + 60000u;
            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() > end)
                    return false;
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            }
            return true;
        }

    private:
        void mouseEvent (juce::Point<int> screenPosition, juce::ModifierKeys buttons)
        {
            auto& peer = getPeer();
            peer.handleMouseEvent (
                juce::MouseInputSource::InputSourceType::mouse, peer.globalToLocal (screenPosition.toFloat()),
                buttons, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                (juce::int64) (++eventTime + juce::Time::currentTimeMillis()));
            dispatchPendingMessages();
        }

        juce::Component& component;
        juce::int64 eventTime = 0;
    };

    /** Whether an X display is there. */
    inline bool hasDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }

    /** The lock that gives one test process at a time the display. One display has one keyboard
        focus: windows and message boxes of tests running side by side on it would take the focus
        from each other. Every process on the display shares it, and the system drops it when its
        holder dies. One object per process: the lock is the file's, which a second object of the
        same name would release on closing. */
    inline juce::InterProcessLock& displayLock()
    {
        static juce::InterProcessLock lock ("sandolo-test-display-" +
                                            juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}));
        return lock;
    }

    /** The fixture of every test declared with SANDOLO_DISPLAY_TEST or SANDOLO_DISPLAY_TEST_F: it
        skips the test before the fixture's own SetUp when there is no display, and otherwise holds
        the display (displayLock) from then until the test has ended. */
    template <typename Fixture>
    class DisplayTest : public Fixture
    {
    protected:
        void SetUp() override
        {
            if (! hasDisplay())
                GTEST_SKIP() << "needs a display (a window or a message box)";
            holdingTheDisplay = std::make_unique<juce::InterProcessLock::ScopedLockType> (displayLock());
            Fixture::SetUp();
        }

    private:
        std::unique_ptr<juce::InterProcessLock::ScopedLockType> holdingTheDisplay;
    };

    /** Stands in for the framework's look as the default one of a run without a display. A message
        box (every one of the hub's is made by the default look) would otherwise crash the run on
        the missing display: this ends the run with a failure naming the test and the declaration
        it lacks. */
    class NoDisplayGuard : public juce::LookAndFeel_V4
    {
    public:
        juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                              const juce::String&, const juce::String&, const juce::String&,
                                              juce::MessageBoxIconType, int, juce::Component*) override
        {
            ADD_FAILURE() << "shows the message box \"" << title << ": " << message
                          << "\" without a display: declare the test with SANDOLO_DISPLAY_TEST or "
                             "SANDOLO_DISPLAY_TEST_F (TestSupport.h), which skips it without one";
            std::fflush (stdout);
            std::_Exit (1);
        }
    };
} // namespace TestSupport

/** TEST for a test that needs an X display: without one it is skipped. */
#define SANDOLO_DISPLAY_TEST(suite, name)                                                                    \
    GTEST_TEST_ (suite, name, ::TestSupport::DisplayTest<::testing::Test>,                                   \
                 ::testing::internal::GetTestTypeId())

/** TEST_F for a test that needs an X display: without one it is skipped. */
#define SANDOLO_DISPLAY_TEST_F(fixture, name)                                                                \
    GTEST_TEST_ (fixture, name, ::TestSupport::DisplayTest<fixture>,                                         \
                 ::testing::internal::GetTypeId<fixture>())
