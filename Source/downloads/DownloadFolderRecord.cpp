#include "DownloadFolderRecord.h"

#include "OwnedFiles.h"
#include "UserFolders.h"
#include "ZylHubFilePath.h"

#include <string>
#include <vector>

namespace
{
    /** A list is small (a few names per product); a larger file is not one the hub wrote, and
        is read as an empty list rather than trusted. */
    constexpr size_t maxListBytes = 256 * 1024;

    struct Listed
    {
        std::string name;
        OwnedFiles::Entry entry;
    };

    /** The names of one folder's list, read from its file. */
    struct List
    {
        bool ofThisFolder = true; ///< false when the file holds another folder's list
        std::vector<Listed> entries;

        Listed* find (const std::string& name)
        {
            for (auto& listed : entries)
                if (listed.name == name)
                    return &listed;
            return nullptr;
        }
    };

    bool isListedName (const juce::String& name)
    {
        if (! ZylHubFilePath::isPlainFileName (name))
            return false;
        for (auto c : name)
            if (c < 0x20 || c == 0x7f)
                return false;
        return true;
    }

    std::string olderHeadingOf (const juce::File& folder)
    {
        return "folder=" + folder.getFullPathName().toStdString();
    }

    /** The heading of a list whose entries hold their birth (OwnedFiles::Entry, six fields); an
        older list's heading (olderHeadingOf) is followed by entries of five. */
    std::string headingOf (const juce::File& folder)
    {
        return "entries=6 " + olderHeadingOf (folder);
    }

    /** Reads a list's text: its heading names the folder, then each line is an entry's
        identity and the name. Lines that do not read are dropped. An older list's entries are
        read as of unknown birth, which removes no folder. */
    List parseList (const std::string& text, const juce::File& folder)
    {
        int fields = 6;
        List list;
        if (text.empty())
            return list;

        size_t start = 0;
        bool first = true;
        while (start < text.size())
        {
            auto end = text.find ('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const auto line = text.substr (start, end - start);
            start = end + 1;

            if (first)
            {
                first = false;
                if (line == olderHeadingOf (folder))
                    fields = 5;
                list.ofThisFolder = fields == 5 || line == headingOf (folder);
                if (! list.ofThisFolder)
                    return list;
                continue;
            }

            // The identity is its fields; the name is all that follows the space after them.
            size_t split = 0;
            for (int spaces = 0; spaces < fields && split != std::string::npos; ++spaces)
                split = line.find (' ', spaces == 0 ? 0 : split + 1);
            if (split == std::string::npos)
                continue;

            Listed listed;
            listed.name = line.substr (split + 1);
            if (OwnedFiles::Entry::parse (line.substr (0, split), listed.entry) &&
                isListedName (juce::String::fromUTF8 (listed.name.c_str())) &&
                list.find (listed.name) == nullptr)
                list.entries.push_back (listed);
        }
        return list;
    }

    /** A list's text; empty for an empty list, so that its file goes. */
    std::string formatList (const List& list, const juce::File& folder)
    {
        if (list.entries.empty())
            return {};
        auto text = headingOf (folder) + "\n";
        for (const auto& listed : list.entries)
            text += listed.entry.toText() + " " + listed.name + "\n";
        return text;
    }

    /** The name of a file that may be listed: a plainly named direct child. Empty otherwise. */
    std::string listedNameOf (const juce::File& file)
    {
        const auto name = file.getFileName();
        const auto folder = file.getParentDirectory();
        return isListedName (name) && folder.getChildFile (name) == file &&
                       ! folder.getFullPathName().containsAnyOf ("\r\n")
                   ? name.toStdString()
                   : std::string();
    }

    OwnedFiles::Descriptor openDownloadFolder (const juce::File& folder)
    {
        return OwnedFiles::openFolder (folder, OwnedFiles::FolderRule::anyFolder);
    }

    /** Lists the entry under its name (a listed name made again replaces its entry). */
    bool addEntry (const juce::File& folder, const std::string& name, const OwnedFiles::Entry& entry)
    {
        return OwnedFiles::updateOwnFile (DownloadFolderRecord::listFileOf (folder), maxListBytes,
                                          [&] (const std::string& before)
                                          {
                                              auto list = parseList (before, folder);
                                              if (! list.ofThisFolder)
                                                  return before;
                                              if (auto* listed = list.find (name))
                                                  listed->entry = entry;
                                              else
                                                  list.entries.push_back ({ name, entry });
                                              return formatList (list, folder);
                                          });
    }
} // namespace

juce::File DownloadFolderRecord::listFileOf (const juce::File& folder)
{
    const auto key = (juce::uint64)folder.getFullPathName().hashCode64();
    return UserFolders::state().getChildFile ("download-folder-" +
                                              juce::String::toHexString ((juce::int64)key) + ".list");
}

void DownloadFolderRecord::add (const juce::File& file)
{
    const auto name = listedNameOf (file);
    if (name.empty())
        return;

    const auto folder = file.getParentDirectory();
    const auto folderFd = openDownloadFolder (folder);
    OwnedFiles::Entry entry;
    if (folderFd.isValid() && OwnedFiles::entryOf (folderFd.get(), name, entry))
        addEntry (folder, name, entry);
}

bool DownloadFolderRecord::makeFolder (const juce::File& madeFolder)
{
    const auto name = listedNameOf (madeFolder);
    if (name.empty())
        return false;

    const auto folder = madeFolder.getParentDirectory();
    const auto folderFd = openDownloadFolder (folder);
    OwnedFiles::Entry entry;
    return folderFd.isValid() && OwnedFiles::makeFolderIn (folderFd.get(), name, entry) &&
           addEntry (folder, name, entry);
}

bool DownloadFolderRecord::contains (const juce::File& file)
{
    const auto name = listedNameOf (file);
    if (name.empty())
        return false;

    const auto folder = file.getParentDirectory();
    std::string text;
    if (! OwnedFiles::readOwnFile (listFileOf (folder), text, maxListBytes))
        return false;

    auto list = parseList (text, folder);
    const auto* listed = list.find (name);
    const auto folderFd = openDownloadFolder (folder);
    OwnedFiles::Entry now;
    return listed != nullptr && folderFd.isValid() && OwnedFiles::entryOf (folderFd.get(), name, now) &&
           now == listed->entry;
}

bool DownloadFolderRecord::remove (const juce::File& file)
{
    const auto name = listedNameOf (file);
    if (name.empty())
        return false;

    const auto folder = file.getParentDirectory();
    const auto folderFd = openDownloadFolder (folder);
    if (! folderFd.isValid())
        return false;

    bool gone = false;
    OwnedFiles::updateOwnFile (listFileOf (folder), maxListBytes,
                               [&] (const std::string& before)
                               {
                                   auto list = parseList (before, folder);
                                   const auto* listed = list.find (name);
                                   if (! list.ofThisFolder || listed == nullptr)
                                       return before;

                                   const auto removal =
                                       OwnedFiles::removeIfSame (folderFd.get(), name, listed->entry);
                                   if (removal == OwnedFiles::Removal::failed)
                                       return before;

                                   gone = removal != OwnedFiles::Removal::replaced;
                                   list.entries.erase (list.entries.begin() + (listed - list.entries.data()));
                                   return formatList (list, folder);
                               });
    return gone;
}

int DownloadFolderRecord::removeAll (const juce::File& folder,
                                     const std::function<void (const juce::File&)>& detach)
{
    const auto folderFd = openDownloadFolder (folder);
    if (! folderFd.isValid())
        return 0;

    int removed = 0;
    OwnedFiles::updateOwnFile (
        listFileOf (folder), maxListBytes,
        [&] (const std::string& before)
        {
            auto list = parseList (before, folder);
            if (! list.ofThisFolder)
                return before;

            // Entries that are gone already (removed by hand) or stand
            // replaced leave the list too; only a failed removal stays.
            List remaining;
            for (const auto& listed : list.entries)
            {
                // Not detached when it is surely another folder made in its place (one of the
                // download folder's file system, so nothing is mounted on it).
                const auto file = folder.getChildFile (juce::String::fromUTF8 (listed.name.c_str()));
                OwnedFiles::Entry now;
                const auto madeAgain = OwnedFiles::entryOf (folderFd.get(), listed.name, now) &&
                                       now.device == listed.entry.device && now != listed.entry;
                const auto mounted = listed.entry.kind == 'd' && file.isDirectory() &&
                                     ! file.isSymbolicLink() && detach && ! madeAgain;
                if (mounted)
                    detach (file);

                // The tool may remove the folder it detached.
                const auto removal = OwnedFiles::removeIfSame (folderFd.get(), listed.name, listed.entry);
                if (removal == OwnedFiles::Removal::removed ||
                    (mounted && removal == OwnedFiles::Removal::gone))
                    ++removed;
                else if (removal == OwnedFiles::Removal::failed)
                    remaining.entries.push_back (listed);
            }
            return formatList (remaining, folder);
        });
    return removed;
}
