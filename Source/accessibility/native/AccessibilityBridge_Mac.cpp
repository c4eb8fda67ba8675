#include "AccessibilityBridge.h"

// The framework hands its handlers to the system's own accessibility on macOS.
std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start (const juce::String&)
{
    return nullptr;
}
