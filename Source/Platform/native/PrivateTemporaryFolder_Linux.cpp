/*
 * Makes private scratch folders named after the creating process and clears away those left by
 * processes that have ended. create names the folder prefix-pid-XXXXXX and lets mkdtemp fill in
 * the name and make the folder. removeStale reads the pid back out of each matching name through
 * processOf and deletes the folder only once that process is gone.
 */
#include "PrivateTemporaryFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** The process id a folder name of ours carries, or 0 when the name is not one of ours. */
    pid_t processOf (const juce::String& name, const juce::String& prefix)
    {
        if (! name.startsWith (prefix + "-"))
            return 0;

        const auto rest = name.substring (prefix.length() + 1);
        const auto pidText = rest.upToFirstOccurrenceOf ("-", false, false);
        const auto random = rest.fromFirstOccurrenceOf ("-", false, false);

        // Example: prefix "tmp" and name "tmp-4321-aB3xY9" give pidText "4321" and random
        // "aB3xY9", so 4321 is returned; nine digits at most keeps getIntValue within int range.
        if (pidText.isEmpty() || pidText.length() > 9 || ! pidText.containsOnly ("0123456789") ||
            random.length() != 6 ||
            ! random.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
            return 0;

        return (pid_t)pidText.getIntValue();
    }

    bool processIsGone (pid_t pid)
    {
        // Only ESRCH counts: EPERM means a process with that id runs under another user, so its
        // folder is kept.
        return kill (pid, 0) != 0 && errno == ESRCH;
    }
} // namespace

juce::File PrivateTemporaryFolder::create (const juce::File& parent, const juce::String& prefix)
{
    // mkdtemp picks a name that did not exist and creates it with mode 0700 in one step.
    auto pattern = parent.getChildFile (prefix + "-" + juce::String ((int)getpid()) + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();

    if (mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

void PrivateTemporaryFolder::removeStale (const juce::File& parent, const juce::String& prefix)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator (parent, false, prefix + "-*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        const auto pid = processOf (folder.getFileName(), prefix);

        struct stat info;
        // lstat does not follow a link, so a link bearing one of these names fails the folder test
        // below.
        if (pid <= 0 || lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
            continue;

        if (! S_ISDIR (info.st_mode) || info.st_uid != getuid() || ! processIsGone (pid))
            continue;

        folder.deleteRecursively (false);
    }
}
