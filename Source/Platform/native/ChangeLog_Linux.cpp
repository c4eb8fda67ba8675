#include "ChangeLog.h"

#include "WholeBuffer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace
{
    /** Keeps the newer half of the file, beginning at a whole line. Called under the file's lock. */
    void dropOldestLines (int fd, off_t size)
    {
        std::string content ((size_t)size, '\0');
        if (::pread (fd, content.data(), content.size(), 0) != (ssize_t)content.size())
            return;

        auto start = content.find ('\n', content.size() / 2);
        auto kept = start == std::string::npos ? std::string() : content.substr (start + 1);
        if (::ftruncate (fd, 0) == 0)
            WholeBuffer::writeAll (fd, kept.data(), kept.size());
    }
} // namespace

juce::File ChangeLog::historyFile()
{
    auto state = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    auto folder =
        juce::File::isAbsolutePath (state)
            ? juce::File (state)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");
    return folder.getChildFile ("sandolo/history.log");
}

juce::String ChangeLog::userName()
{
    if (const auto* entry = ::getpwuid (::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return juce::String::fromUTF8 (entry->pw_name);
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
    // The folders hold what this user changed on the computer: theirs alone.
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
    {
        folder.getParentDirectory().createDirectory();
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
    }

    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;

    if (::flock (fd, LOCK_EX) == 0)
    {
        const auto* text = line.toRawUTF8();
        const auto length = (size_t)line.getNumBytesAsUTF8();

        struct stat info;
        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
        {
            // Reopened for reading: the append descriptor cannot read back what it cuts.
            if (info.st_size + (off_t)length > (off_t)maxHistoryBytes)
            {
                const int rw = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
                if (rw >= 0)
                {
                    dropOldestLines (rw, info.st_size);
                    ::close (rw);
                }
            }
            WholeBuffer::writeAll (fd, text, length);
        }
        ::flock (fd, LOCK_UN);
    }
    ::close (fd);
}
