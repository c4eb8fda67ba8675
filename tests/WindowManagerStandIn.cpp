/*
 * Stands in for a window manager on an X display that has none, using a connection of its own. It
 * minimises the window as a window manager would, by unmapping it and marking WM_STATE iconic. It
 * then claims substructure redirection on the root and runs the action. Afterwards it drains the
 * events that arrived, recording map requests and _NET_ACTIVE_WINDOW messages. Last, it releases
 * the redirection and maps the window again.
 */
#include "WindowManagerStandIn.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace WindowManagerStandIn
{
    namespace
    {
        // Set by noteRefusal and read after the claim's round trip; reset before each claim.
        bool refused = false;

        int noteRefusal (Display*, XErrorEvent*)
        {
            refused = true;
            return 0;
        }
    } // namespace

    std::optional<Requests> minimiseAndServe (unsigned long window, const std::function<void()>& action)
    {
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return std::nullopt;
        const auto root = DefaultRootWindow (display);

        XUnmapWindow (display, window);
        const auto wmState = XInternAtom (display, "WM_STATE", False);
        // WM_STATE holds two 32-bit values: the state, then an icon window, here none.
        const long iconic[] = { IconicState, 0 };
        XChangeProperty (display, window, wmState, wmState, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (iconic), 2);
        XSync (display, False);

        // Only one client may hold the redirection: a failure means a window manager has it.
        refused = false;
        // The handler is swapped in only around the claim, so errors outside it still reach the
        // previous handler.
        const auto previousHandler = XSetErrorHandler (noteRefusal);
        XSelectInput (display, root, SubstructureRedirectMask);
        // Xlib reports errors asynchronously; this round trip makes a refused claim arrive before
        // refused is read.
        XSync (display, False);
        XSetErrorHandler (previousHandler);
        if (refused)
        {
            XCloseDisplay (display);
            return std::nullopt;
        }

        action();

        // The hub's requests were made (and synchronised) on its own connections before action
        // returned, so one round trip brings every event they caused.
        XSync (display, False);
        Requests requests;
        const auto activeWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        while (XPending (display) > 0)
        {
            XEvent event{};
            XNextEvent (display, &event);
            if (event.type == MapRequest)
            {
                requests.mapped.push_back (event.xmaprequest.window);
                // Granting the request as a window manager would, so the hub's window really
                // appears.
                XMapWindow (display, event.xmaprequest.window);
            }
            else if (event.type == ClientMessage && event.xclient.message_type == activeWindow)
            {
                requests.activations.push_back (
                    { event.xclient.window, event.xclient.data.l[0], event.xclient.data.l[1] });
            }
        }

        // Dropping the redirection first lets the restoring map below go straight through.
        XSelectInput (display, root, NoEventMask);
        XDeleteProperty (display, window, wmState);
        XMapWindow (display, window);
        XCloseDisplay (display);
        return requests;
    }

} // namespace WindowManagerStandIn
