#pragma once

#include <juce_core/juce_core.h>

/** The hub's download folder: the folder named after the application inside the desktop's
    download folder, or, when that name is taken by a file, the first of "<name>-1" ...
    "<name>-100" that is (or can become) a folder. Installers, mount points and the hub's own
    update go there; the account picture goes to the user's cache (TeskIdUser::pictureFolder). The
    machine's settings may name another folder instead (MachineSettings::downloadFolder), which
    then is the download folder as it is. */
struct ZylHubFilePath
{
    /** The folder that holds the download folder: the desktop's download folder
        (UserFolders::downloads). The one place that chooses it. Any thread. */
    static juce::File downloadFolderParent();

    /** The download folder: the one createDownloadFolderIfNeeded makes sure of, even before it
        exists. Creates nothing. May be called from any thread. */
    static juce::File downloadFolderPath();

    /** Makes sure the download folder exists. May be called from any thread. */
    static void createDownloadFolderIfNeeded();

    /** True when a name taken from outside (the last part of an address) may name a file of
        the download folder: a plain name directly inside it. Never empty, never hidden (which
        also rules out "." and ".." and the folder's own partial files), never starting with
        "~" (which the file functions read as a home folder), never holding a "/". The one rule
        for product installers, the hub's update and the avatar. Any thread. */
    static bool isPlainFileName (const juce::String& name);

    /** The child of the download folder with that name, or a null file when the name is not
        a plain one (isPlainFileName). Creates nothing. Any thread. */
    static juce::File plainChildOfDownloadFolder (const juce::String& name);
};
