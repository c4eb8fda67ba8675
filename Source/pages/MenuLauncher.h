#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Opens the hub's popup menus: always at the control that asked for one, never at the pointer,
    and with the hub's window holding the keyboard focus, which the menu needs to stay open.

    Message thread only.
*/
class MenuLauncher
{
public:
    /** Shows `menu` beside `target` (a button on screen) and calls `whenChosen` with the chosen
        item's id, or 0 when the menu was dismissed. */
    static void showAt (juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> whenChosen);
};
