/*
 * Implements the application's lifecycle callbacks: start-up and a second launch do nothing, while
 * shutdown releases the main window.
 */
#include "Main.h"

void Zyl_HubApplication::initialise (const juce::String&)
{
}

void Zyl_HubApplication::shutdown()
{
    // Destroys the window, if any, while the application object still exists.
    mainWindow = nullptr;
}

void Zyl_HubApplication::anotherInstanceStarted (const juce::String&)
{
}

void Zyl_HubApplication::systemRequestedQuit()
{
    quit();
}
