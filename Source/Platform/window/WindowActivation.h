#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Brings a top-level window to the front and gives it the keyboard focus, as far as the
    desktop's window manager allows.

    The framework's own request (Component::toFront) is enough where the system honours it. On
    X11 a window manager may refuse to raise a window at another program's request, and a
    minimised window is neither shown again nor raised by that request. So the window is also
    un-minimised and the window manager is asked the way a pager or task bar asks: an EWMH
    _NET_ACTIVE_WINDOW client message to the root window with source indication 2 and a current
    server timestamp, which window managers honour even while they prevent focus stealing.
*/
namespace WindowActivation
{
    /** Brings the window (a component on the desktop) to the front, un-minimised, with the
        keyboard focus. Does nothing for a component without a window of its own. Message thread. */
    void bringToFront (juce::Component& window);
} // namespace WindowActivation
