#pragma once

#include <juce_core/juce_core.h>

/** The hub's download folder: the folder named after the application inside the user's
    "Downloads" folder, or, when that name is taken by a file, the first of "<name>-1" ...
    "<name>-100" that is (or can become) a folder. Installers, mount points, the hub's own
    update and the avatar go there. */
struct ZylHubFilePath
{
    /** The download folder: the one createDownloadFolderIfNeeded makes sure of, even before it
        exists. Creates nothing. May be called from any thread. */
    static juce::File downloadFolderPath();

    /** Makes sure the download folder exists. May be called from any thread. */
    static void createDownloadFolderIfNeeded();
};
