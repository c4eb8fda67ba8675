#include "Main.h"
#include "SingleInstance.h"

static juce::JUCEApplicationBase* createSandoloApplication()
{
    return new Zyl_HubApplication();
}

int main (int argc, char* argv[])
{
    // The framework would stop a second hub without passing its command line on (it cannot on
    // Linux), so a running hub is offered the command line first; once it has taken it, this
    // launch is done.
    const auto commandLine = SingleInstance::joinArguments (argc, argv);
    if (SingleInstance::forwardToRunningInstance (SingleInstance::socketPath(), commandLine.toStdString()))
        return 0;

    juce::JUCEApplicationBase::createInstance = &createSandoloApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**)argv);
}
