#pragma once

#include <functional>
#include <optional>
#include <vector>

/** The test in the window manager's place on an X display without one (Xlib stays inside the
    .cpp: its macros would meet the names of the tests). */
namespace WindowManagerStandIn
{
    /** What a window manager was asked: the windows to map, and the _NET_ACTIVE_WINDOW
        requests. */
    struct Requests
    {
        std::vector<unsigned long> mapped;

        struct Activation
        {
            unsigned long window;
            long source, time;
        };
        std::vector<Activation> activations;
    };

    /** Minimises the window the way a window manager does (unmapped, WM_STATE iconic), then runs
        `action` while holding the root window's redirection, as a window manager does, and
        returns what was asked meanwhile. Empty when a window manager runs on the display.
        Message thread (the action may run the hub's code). */
    std::optional<Requests> minimiseAndServe (unsigned long window, const std::function<void()>& action);
} // namespace WindowManagerStandIn
