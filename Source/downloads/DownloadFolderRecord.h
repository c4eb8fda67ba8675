#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The list of what the hub itself put into a download folder (installer images, the folders
    they were mounted on), so that the hub removes its own files once their installation has
    ended and never anything else: a file the user (or another program, or another user of a
    shared folder) put there, or one of the same name that was there first, is not on the list.

    The list is kept in the user's private state folder (UserFolders::state, one file per
    download folder, listFileOf), never in the download folder itself, which the machine's
    settings may share between users: nobody else can write it. Each entry holds the name of a
    direct child of the folder (ZylHubFilePath::isPlainFileName) and its identity when the hub
    made it (OwnedFiles::Entry); a name is removed only while it is still exactly that file or
    folder, so a file put in its place later is left alone.

    The hub's own update and the partial files of transfers are never listed: the first is the
    user's to open, the second are handled by their transfers. Every function may be called from
    any thread and from several processes at once: each change of a list holds a lock on it.
*/
class DownloadFolderRecord
{
public:
    /** Adds a file, link or folder the hub has just made as a direct child of a download folder,
        as it is now. Ignored for anything that is not a plainly named direct child, or not the
        user's own. */
    static void add (const juce::File& file);

    /** Makes a new folder (mode 0700) as a direct child of a download folder and adds it. False,
        adding nothing, when the name exists already or the folder cannot be made. */
    static bool makeFolder (const juce::File& folder);

    /** True when the file is on its folder's list and is still what was listed. */
    static bool contains (const juce::File& file);

    /** Removes the file (a folder with everything in it, links not followed) when it is on its
        folder's list and still what was listed, and takes it off the list once it is gone (or
        replaced by something else, which stays). Does nothing for a file not on the list.
        Returns true when the file is gone. */
    static bool remove (const juce::File& file);

    /** Removes everything on the folder's list, for a start at which no installation can be
        running; a listed folder is first detached with `detach` (which may do nothing). Returns
        how many entries were removed. */
    static int removeAll (const juce::File& folder, const std::function<void (const juce::File&)>& detach);

    /** The file that holds the list of a download folder, in the user's state folder. */
    static juce::File listFileOf (const juce::File& folder);

private:
    DownloadFolderRecord() = delete;
};
