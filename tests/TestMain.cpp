#include <gtest/gtest.h>

#include "Main.h"

#include <csignal>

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

    // The tests' loopback servers write to clients that may have hung up (a cancelled download):
    // that must be a failed write, not the end of the run.
    std::signal (SIGPIPE, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI juce;
    juce::JUCEApplicationBase::createInstance = &createTestApplication;
    Zyl_HubApplication application;

    return RUN_ALL_TESTS();
}
