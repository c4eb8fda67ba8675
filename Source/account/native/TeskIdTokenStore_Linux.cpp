#include "TeskIdTokenStore.h"

#include "BoundedParse.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::lumisto::authorizer::TeskIdTokenStore
{
    bool readRegularFile (const juce::File& file, juce::int64 maxSize, juce::String& text)
    {
        // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
        const int fd =
            ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        struct stat info
        {
        };

        std::string bytes;
        bool ok = fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxSize;

        while (ok)
        {
            char buffer[4096];
            const auto got = ::read (fd, buffer, sizeof (buffer));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
            {
                ok = got == 0;
                break;
            }

            bytes.append (buffer, (size_t)got);
            ok = (juce::int64)bytes.size() <= maxSize; // the file may have grown since fstat
        }

        ::close (fd);

        if (ok)
            text = BoundedParse::textFromUTF8 (bytes.data(), bytes.size());

        return ok;
    }

    bool replaceFilePrivately (const juce::File& file, const juce::String& text)
    {
        const auto target = file.getFullPathName().toStdString();
        std::string temporary = target + ".XXXXXX";

        // mkstemp creates the file with mode 0600, so the tokens are never readable by others,
        // not even for the moment before the rename.
        const int fd = mkstemp (temporary.data());

        if (fd < 0)
            return false;

        const auto* data = text.toRawUTF8();
        auto remaining = text.getNumBytesAsUTF8();
        bool ok = true;

        while (remaining > 0)
        {
            const auto written = ::write (fd, data, remaining);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                ok = false;
                break;
            }

            data += written;
            remaining -= (size_t)written;
        }

        ok = ok && fchmod (fd, S_IRUSR | S_IWUSR) == 0 && fsync (fd) == 0;
        ok = (::close (fd) == 0) && ok;
        ok = ok && ::rename (temporary.c_str(), target.c_str()) == 0;

        if (! ok)
            ::unlink (temporary.c_str());

        return ok;
    }
} // namespace tesk::lumisto::authorizer::TeskIdTokenStore
