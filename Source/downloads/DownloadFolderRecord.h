#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The list of what the hub itself put into a download folder (installer images, the folders
    they were mounted on), kept in a hidden file of that folder, so that the hub removes its own
    files once their installation has ended and never anything else: a file the user (or another
    program) put there, or one of the same name that was there first, is not on the list.

    Entries are plain names of the folder's direct children (ZylHubFilePath::isPlainFileName).
    The hub's own update and the partial files of transfers are never listed: the first is the
    user's to open, the second are handled by their transfers. Every function may be called from
    any thread; one lock covers every change of every list.
*/
class DownloadFolderRecord
{
public:
    /** Adds a direct child of a download folder to that folder's list. Ignored for anything
        that is not a plainly named direct child. */
    static void add (const juce::File& file);

    /** True when the file is on its folder's list. */
    static bool contains (const juce::File& file);

    /** Removes the file (a folder with everything in it, links not followed) when it is on its
        folder's list, and takes it off the list once it is gone. Does nothing for a file not on
        the list. Returns true when the file is gone. */
    static bool remove (const juce::File& file);

    /** Removes everything on the folder's list, for a start at which no installation can be
        running; a mounted folder is first detached with `detach` (which may do nothing). Returns
        how many entries were removed. */
    static int removeAll (const juce::File& folder, const std::function<void (const juce::File&)>& detach);

    /** The name of the list's file inside the folder. */
    static constexpr const char* listFileName = ".sandolo-created";

private:
    DownloadFolderRecord() = delete;
};
