#include "ChangeLog.h"

#include "OwnedFiles.h"
#include "UserFolders.h"
#include "WholeBuffer.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace
{
    /** The newer half of the file, beginning at a whole line. Reads only that half, so a file
        of any size (a sparse one of many gigabytes) is cut without holding it in memory. */
    bool newerHalf (int fd, off_t size, std::string& kept)
    {
        const auto keep = (off_t)ChangeLog::maxHistoryBytes / 2;
        const auto from = size > keep ? size - keep : 0;
        std::string content ((size_t)(size - from), '\0');
        if (::pread (fd, content.data(), content.size(), from) != (ssize_t)content.size())
            return false;

        const auto start = content.find ('\n');
        kept = start == std::string::npos ? std::string() : content.substr (start + 1);
        return true;
    }

    /** Whether the open file is still the one of that name in the folder: a writer that trimmed
        the history has replaced it with a new file since this one was opened. */
    bool isStillNamed (int folder, const std::string& name, int fd)
    {
        struct stat named, opened;
        return ::fstatat (folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstat (fd, &opened) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    }

    /** The file's last byte is a line's end (or the file is empty): a line left cut short by an
        older writer gets its end before the next line, so the two never run together. */
    bool endsWithLineBreak (int fd, off_t size)
    {
        char last = '\n';
        return size == 0 || (::pread (fd, &last, 1, size - 1) == 1 && last == '\n');
    }
} // namespace

juce::File ChangeLog::historyFile()
{
    return UserFolders::state().getChildFile ("history.log");
}

juce::String ChangeLog::userName()
{
    // The reentrant form: changes are recorded from several threads at once.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r (::getuid(), &entry, buffer, sizeof (buffer), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
        return juce::String::fromUTF8 (found->pw_name);
    return "uid " + juce::String ((int)::getuid());
}

void ChangeLog::writeSystemLog (const juce::String& line, bool failure)
{
    // The ident and facility are set per call: the framework never opens the log itself, and a
    // library that did would otherwise decide how the line is tagged.
    ::openlog ("sandolo", LOG_PID, LOG_USER);
    ::syslog (failure ? LOG_ERR : LOG_NOTICE, "%s", line.toRawUTF8());
    ::closelog();
}

void ChangeLog::appendToHistory (const juce::File& file, const juce::String& line)
{
    // The folder holds what this user changed on the computer: theirs alone. It is opened and
    // checked once, and the file is opened from it without following a link, so that a folder or
    // file replaced by a link (or a folder of another user, met by root) is never written into.
    const auto folder =
        OwnedFiles::openFolder (file.getParentDirectory(), OwnedFiles::FolderRule::ownedPrivately, true);
    const auto name = file.getFileName().toStdString();

    // Writers take turns by the file's lock. A writer that trims the history replaces the file
    // with a new one, so one that was waiting for the old file's lock opens the file again.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto fd = OwnedFiles::openFileIn (folder.get(), name, O_RDWR | O_APPEND | O_CREAT, 0600);
        if (! fd.isValid())
            return;

        int locked;
        do
            locked = ::flock (fd.get(), LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return;
        if (! isStillNamed (folder.get(), name, fd.get()))
            continue;

        struct stat info;
        if (::fstat (fd.get(), &info) != 0)
            return;
        const auto before = info.st_size;
        const auto text =
            (endsWithLineBreak (fd.get(), before) ? std::string() : std::string ("\n")) + line.toStdString();

        // Too long: the newer half and the new line go to a new file that takes the history's
        // name in one step, so a reader (or a crash) meets either the old file or the new one,
        // whole. Should that fail (a full disk), the line is appended as usual.
        std::string kept;
        if (before + (off_t)text.size() > (off_t)maxHistoryBytes && newerHalf (fd.get(), before, kept) &&
            OwnedFiles::replaceFileIn (folder.get(), name, kept + text, 0600))
            return;

        // The whole line in one write; what a write cut short (a full disk) left is cut back off.
        ssize_t written;
        do
            written = ::write (fd.get(), text.data(), text.size());
        while (written < 0 && errno == EINTR);
        if (written != (ssize_t)text.size())
            (void)! ::ftruncate (fd.get(), before);
        return;
    }
}

std::string ChangeLog::readHistoryTail (const juce::File& file, size_t maxBytes, bool& fromStart)
{
    fromStart = true;
    const auto fd = OwnedFiles::openOwnFile (file, O_RDONLY, 0, false);
    struct stat info;
    if (! fd.isValid() || ::fstat (fd.get(), &info) != 0 || info.st_size <= 0)
        return {};

    const auto size = info.st_size;
    const auto from = size > (off_t)maxBytes ? size - (off_t)maxBytes : 0;
    fromStart = from == 0;
    std::string tail ((size_t)(size - from), '\0');
    size_t got = 0;
    while (got < tail.size())
    {
        const auto n = ::pread (fd.get(), tail.data() + got, tail.size() - got, from + (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    tail.resize (got);
    return tail;
}
