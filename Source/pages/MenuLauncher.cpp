#include "MenuLauncher.h"

#include "ThreadChecks.h"

void MenuLauncher::showAt (juce::PopupMenu& menu, juce::Component& target,
                           std::function<void (int)> whenChosen)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();

    // A popup menu closes at once when none of the process's windows holds the keyboard focus:
    // the framework takes that for a switch to another application. A click does not always leave
    // the focus with the hub's window (a menu window that just closed may have taken it along, and
    // a button pressed with the mouse does not take it), so the window asks for it first; the
    // request is answered before the menu first looks.
    if (auto* peer = target.getPeer(); peer != nullptr && ! peer->isFocused())
        peer->grabFocus();

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), std::move (whenChosen));
}
