#include "DownloadFolderRecord.h"

#include "ZylHubFilePath.h"

#include <mutex>

namespace
{
    std::mutex& listLock()
    {
        static std::mutex lock;
        return lock;
    }

    /** The list of a folder is small (a few names per product); a larger file is not one the
        hub wrote, and is read as an empty list rather than trusted. */
    constexpr juce::int64 maxListBytes = 256 * 1024;

    bool isListedName (const juce::String& name)
    {
        return ZylHubFilePath::isPlainFileName (name) && name != DownloadFolderRecord::listFileName;
    }

    juce::File listOf (const juce::File& folder)
    {
        return folder.getChildFile (DownloadFolderRecord::listFileName);
    }

    juce::StringArray readList (const juce::File& folder)
    {
        juce::StringArray names;
        const auto list = listOf (folder);
        // The list is a plain file of this folder, never a link to somewhere else.
        if (! list.existsAsFile() || list.isSymbolicLink() || list.getSize() > maxListBytes)
            return names;

        for (const auto& line : juce::StringArray::fromLines (list.loadFileAsString()))
            if (isListedName (line))
                names.addIfNotAlreadyThere (line);
        return names;
    }

    void writeList (const juce::File& folder, const juce::StringArray& names)
    {
        const auto list = listOf (folder);
        if (names.isEmpty())
        {
            list.deleteFile();
            return;
        }

        // Written beside and renamed over, so that a crash leaves the old list or the new one.
        list.replaceWithText (names.joinIntoString ("\n") + "\n", false, false, "\n");
    }

    /** The name of a file that may be listed: a plainly named direct child. Empty otherwise. */
    juce::String listedNameOf (const juce::File& file)
    {
        const auto name = file.getFileName();
        return isListedName (name) && file.getParentDirectory().getChildFile (name) == file ? name
                                                                                            : juce::String();
    }

    bool removeFile (const juce::File& file)
    {
        if (file.isDirectory() && ! file.isSymbolicLink())
            file.deleteRecursively (false);
        else
            file.deleteFile();
        return ! file.exists() && ! file.isSymbolicLink();
    }
} // namespace

void DownloadFolderRecord::add (const juce::File& file)
{
    const auto name = listedNameOf (file);
    if (name.isEmpty())
        return;

    const std::lock_guard<std::mutex> guard (listLock());
    const auto folder = file.getParentDirectory();
    auto names = readList (folder);
    if (! names.contains (name))
    {
        names.add (name);
        writeList (folder, names);
    }
}

bool DownloadFolderRecord::contains (const juce::File& file)
{
    const auto name = listedNameOf (file);
    const std::lock_guard<std::mutex> guard (listLock());
    return name.isNotEmpty() && readList (file.getParentDirectory()).contains (name);
}

bool DownloadFolderRecord::remove (const juce::File& file)
{
    const auto name = listedNameOf (file);
    if (name.isEmpty())
        return false;

    const std::lock_guard<std::mutex> guard (listLock());
    const auto folder = file.getParentDirectory();
    auto names = readList (folder);
    if (! names.contains (name))
        return false;

    if (! removeFile (file))
        return false;

    names.removeString (name);
    writeList (folder, names);
    return true;
}

int DownloadFolderRecord::removeAll (const juce::File& folder,
                                     const std::function<void (const juce::File&)>& detach)
{
    juce::StringArray names;
    {
        const std::lock_guard<std::mutex> guard (listLock());
        names = readList (folder);
    }

    int removed = 0;
    for (const auto& name : names)
    {
        const auto file = folder.getChildFile (name);
        if (file.isDirectory() && ! file.isSymbolicLink() && detach)
            detach (file);
        removed += remove (file) ? 1 : 0;
    }

    // Names of files that are gone already (removed by hand) leave the list too.
    const std::lock_guard<std::mutex> guard (listLock());
    juce::StringArray remaining;
    for (const auto& name : readList (folder))
        if (folder.getChildFile (name).exists() || folder.getChildFile (name).isSymbolicLink())
            remaining.add (name);
    writeList (folder, remaining);
    return removed;
}
