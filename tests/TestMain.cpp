#include <gtest/gtest.h>

#include "ChangeLog.h"
#include "Main.h"
#include "TestSupport.h"
#include "ThreadChecks.h"

#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

namespace
{
    juce::JUCEApplicationBase* createTestApplication()
    {
        return new Zyl_HubApplication();
    }
} // namespace

// One JUCE initialiser and one (never started) application object for the whole run, so that
// timers, components, graphics and the application's name and version work in every test.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // The installations and removals the tests make stay out of the machine's system log.
    ChangeLog::setSystemLogWriter ([] (const juce::String&, bool) {});

    // A thread rule broken in a test stops it there, in every build type.
    ThreadChecks::setFatal (true);

    // The tests' loopback servers write to clients that may have hung up (a cancelled download):
    // that must be a failed write, not the end of the run.
    std::signal (SIGPIPE, SIG_IGN);

#if defined(__SANITIZE_ADDRESS__)
    // The framework opens the X libraries at run time and closes them at the end; what they keep
    // for the life of the process is then reported from an unnamed module. Held open here, the
    // reports name the library, and tests/sanitizers/lsan.supp can tell them from the project's.
    for (auto* library : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                           "libXrandr.so.2", "libXrender.so.1" })
        dlopen (library, RTLD_NOW | RTLD_NODELETE);
#endif

    juce::ScopedJuceInitialiser_GUI juce;
    juce::JUCEApplicationBase::createInstance = &createTestApplication;
    Zyl_HubApplication application;

    // Without a display, a test that shows a message box but was not declared as needing a display
    // ends the run with a failure that says so, instead of a crash inside the X libraries.
    TestSupport::NoDisplayGuard noDisplayGuard;
    if (! TestSupport::hasDisplay())
        juce::LookAndFeel::setDefaultLookAndFeel (&noDisplayGuard);

    const auto result = RUN_ALL_TESTS();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}
