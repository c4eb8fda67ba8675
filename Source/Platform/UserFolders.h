#pragma once

#include <juce_core/juce_core.h>

/** The user's own folders as the desktop names them. Any thread. */
namespace UserFolders
{
    /** The desktop's download folder: on Linux what `xdg-user-dir DOWNLOAD` prints, or
        ~/Downloads when the tool is missing or names no folder of its own (it prints the home
        folder itself then). The answer is remembered per home and configuration folder, so a
        caller may ask as often as it likes. Creates nothing. */
    juce::File downloads();

    /** The hub's folder among the user's caches: "sandolo" in $XDG_CACHE_HOME (by default
        ~/.cache). Files there may be removed at any time by the user or the desktop; the hub
        keeps only what it can fetch again. Creates nothing. */
    juce::File cache();

    /** The hub's folder among the user's state: "sandolo" in $XDG_STATE_HOME (by default
        ~/.local/state). What the hub must remember about this user's computer (the history of
        changes, the files it made in a download folder) is kept there, private to the user
        (OwnedFiles::FolderRule::ownedPrivately). Creates nothing. */
    juce::File state();
} // namespace UserFolders
