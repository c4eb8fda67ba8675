// Without an accessibility bus the hub starts as before: no bridge, nothing said, and no bus
// launched for the display on the way. (With a bus, tests/accessibility/screen-reader-end-to-end
// drives the bridge as a screen reader does.)

#include "AccessibilityBridge.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (AccessibilityBridge, StartsNothingAndSaysNothingWithoutABus)
{
    struct Case
    {
        const char* sessionBus;
        const char* noBridge;
    };
    const Case cases[] = {
        { "", "" },                                   // no session bus at all (plain Xvfb, CI)
        { "unix:path=/nonexistent/sandolo-bus", "" }, // a session bus that is not there
        { "unix:path=/nonexistent/sandolo-bus", "1" } // the user turned the bridge off
    };

    for (const auto& c : cases)
    {
        TestSupport::TemporaryDir runtime; // holds no "bus" socket
        TestSupport::ScopedEnv session ("DBUS_SESSION_BUS_ADDRESS", c.sessionBus);
        TestSupport::ScopedEnv accessibilityBus ("AT_SPI_BUS_ADDRESS", "");
        TestSupport::ScopedEnv runtimeFolder ("XDG_RUNTIME_DIR", runtime.get().getFullPathName());
        TestSupport::ScopedEnv noBridge ("NO_AT_BRIDGE", c.noBridge);
        TestSupport::ScopedEnv debug ("SANDOLO_DEBUG", "");

        ::testing::internal::CaptureStderr();
        const auto bridge = AccessibilityBridge::start ("TESK Sandolo");
        const auto said = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (bridge, nullptr) << c.sessionBus << " " << c.noBridge;
        EXPECT_EQ (said, "") << c.sessionBus << " " << c.noBridge;
    }
}
