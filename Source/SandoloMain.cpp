/*
 * Starts the application by pointing the framework's factory at a function that creates
 * Zyl_HubApplication, then handing argc and argv to the framework's main.
 */
#include "Main.h"

static juce::JUCEApplicationBase* createSandoloApplication()
{
    return new Zyl_HubApplication();
}

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createSandoloApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
