#pragma once

#include <juce_core/juce_core.h>

/** Opens addresses and files the way the desktop does (the default browser, the default
    application for a file type), without a shell: the address or path is handed to the
    desktop's opener ("xdg-open" on Linux, found on PATH) as one plain argument, so no character
    in it can change what runs.

    Returns at once; the opener runs on its own. May be called from any thread.
*/
namespace DesktopLauncher
{
    /** Opens a URL in the default web browser. Returns false when the opener could not start. */
    bool openURL (const juce::String& url);

    /** Opens a file with its default application. Returns false when it could not start. */
    bool openFile (const juce::File& file);

    /** True when a desktop session is there for a browser to open in (on Linux: DISPLAY or
        WAYLAND_DISPLAY is set). Any thread. */
    bool hasDesktop();
} // namespace DesktopLauncher
