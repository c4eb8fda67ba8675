#include "WindowActivation.h"

// Xlib after the framework: its macros (None, Bool, Status...) would otherwise meet the
// framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
    /** One connection of our own to the window's display, closed when it goes. The framework's
        connection is private to it; the requests below are plain X requests that any client may
        make about any window. */
    struct Connection
    {
        Connection()
            : display (XOpenDisplay (nullptr))
        {
        }
        ~Connection()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
        Display* display;
    };

    bool isIconic (Display* display, Window window)
    {
        const auto wmState = XInternAtom (display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        auto iconic = false;
        if (XGetWindowProperty (display, window, wmState, 0, 2, False, wmState, &type, &format, &items,
                                &after, &data) == Success &&
            data != nullptr)
        {
            iconic = type == wmState && format == 32 && items >= 1 &&
                     reinterpret_cast<const long*> (data)[0] == IconicState;
        }
        if (data != nullptr)
            XFree (data);
        return iconic;
    }

    /** The server's current time: the time stamp of a property change on a window of our own,
        which the window manager compares with the times of the user's own actions. */
    Time serverTime (Display* display)
    {
        const auto root = DefaultRootWindow (display);
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        const auto window = XCreateWindow (display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                           CWEventMask, &attributes);
        const auto atom = XInternAtom (display, "_SANDOLO_TIMESTAMP", False);
        XChangeProperty (display, window, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);

        // The change's notification is sent before the reply to the round trip of XSync, so it is
        // queued once XSync returns.
        XSync (display, False);
        XEvent event{};
        Time time = CurrentTime;
        if (XCheckTypedWindowEvent (display, window, PropertyNotify, &event))
            time = event.xproperty.time;
        XDestroyWindow (display, window);
        return time;
    }

    void requestActivation (Display* display, Window window)
    {
        const auto root = DefaultRootWindow (display);

        // A minimised window returns to the normal state when its client maps it again.
        if (isIconic (display, window))
            XMapRaised (display, window);

        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.send_event = True;
        event.xclient.display = display;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // the request comes from a pager: the user asked for it
        event.xclient.data.l[1] = (long)serverTime (display);
        event.xclient.data.l[2] = 0; // no window of ours is active
        XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync (display, False);
    }
} // namespace

namespace WindowActivation
{
    void bringToFront (juce::Component& window)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return;

        window.toFront (true);

        const auto handle = (Window)(juce::pointer_sized_uint)peer->getNativeHandle();
        Connection connection;
        if (connection.display != nullptr && handle != 0)
            requestActivation (connection.display, handle);
    }
} // namespace WindowActivation
