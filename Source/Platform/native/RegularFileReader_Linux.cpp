/*
 * Reads a whole regular file into a string, up to a byte limit, and sorts the result into missing,
 * refused with a reason in problem, or read. The type is checked on the open descriptor, so it is
 * the type of the file actually read. bytes is left empty unless the outcome is read.
 */
#include "RegularFileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFileReader
{
    Outcome read (const juce::File& file, size_t maxBytes, bool followLinks, std::string& bytes,
                  juce::String& problem)
    {
        bytes.clear();
        // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
        const int fd = ::open (file.getFullPathName().toRawUTF8(),
                               O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
        if (fd < 0)
        {
            // errno is copied before anything else runs, so both tests and strerror see the open's
            // own error.
            const auto error = errno;
            if (error == ENOENT)
                return Outcome::missing;
            // With followLinks false, O_NOFOLLOW makes a link in the last place fail with ELOOP,
            // reported here as a link.
            problem = error == ELOOP ? juce::String ("it is a link") : juce::String (std::strerror (error));
            return Outcome::refused;
        }

        struct stat info
        {
        };
        auto outcome = Outcome::read;
        if (::fstat (fd, &info) != 0)
        {
            problem = std::strerror (errno);
            outcome = Outcome::refused;
        }
        else if (S_ISDIR (info.st_mode))
        {
            problem = "it is a folder";
            outcome = Outcome::refused;
        }
        else if (! S_ISREG (info.st_mode))
        {
            problem = "it is not a regular file";
            outcome = Outcome::refused;
        }

        while (outcome == Outcome::read)
        {
            char buffer[4096];
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                problem = std::strerror (errno);
                outcome = Outcome::refused;
            }
            else if (got == 0)
            {
                break;
            }
            else
            {
                bytes.append (buffer, (size_t)got);
                // Counted while reading: the file may have grown since it was looked at.
                if (bytes.size() > maxBytes)
                {
                    // Example: with maxBytes 65536, a 65537-byte file passes sixteen full chunks,
                    // fails on the seventeenth read and reports 64 KiB; the KiB figure is rounded
                    // down.
                    problem = "it is larger than " + juce::String ((juce::int64) (maxBytes / 1024)) + " KiB";
                    outcome = Outcome::refused;
                }
            }
        }

        ::close (fd);
        // Bytes gathered before a read error or before the limit was passed are dropped here.
        if (outcome != Outcome::read)
            bytes.clear();
        return outcome;
    }
} // namespace RegularFileReader
