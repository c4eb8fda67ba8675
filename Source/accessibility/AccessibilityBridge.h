#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Publishes the application's accessibility tree on the desktop's accessibility bus where the
    framework has no backend of its own (Linux: AT-SPI), so that a screen reader finds the
    application, its windows and controls, reads them, follows their changes and presses them.

    Everything it says comes from the framework's own handlers (juce::AccessibilityHandler: role,
    title, description, value, text, state, children, actions, focus), so what the pages declare
    for one platform is what every platform's screen reader gets. Where the framework speaks to
    the platform itself (macOS), start() returns nullptr and nothing else happens.

    Message thread only: it is started, answers the bus and ends there.
*/
class AccessibilityBridge
{
public:
    virtual ~AccessibilityBridge() = default;

    /** Starts publishing every window of the application under the given application name.
        Returns nullptr (quietly, without waiting) where there is no accessibility bus to publish
        on, where the environment says NO_AT_BRIDGE=1, or where the framework does it itself.
        The bridge publishes until it is destroyed; destroy it before the windows go. */
    static std::unique_ptr<AccessibilityBridge> start (const juce::String& applicationName);

protected:
    AccessibilityBridge() = default;

private:
    JUCE_DECLARE_NON_COPYABLE (AccessibilityBridge)
};
