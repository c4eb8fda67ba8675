#include "TeskIdTokenStore.h"

#include "BoundedParse.h"
#include "OwnedFiles.h"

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
        // A new file of mode 0600 (never readable by others, not even before the rename), made
        // in the checked folder without following a link, flushed, then renamed over the old.
        return OwnedFiles::replaceOwnFile (file, text.toStdString(), 0600);
    }

    bool removeFilePrivately (const juce::File& file)
    {
        return OwnedFiles::removeOwnFile (file);
    }
} // namespace tesk::lumisto::authorizer::TeskIdTokenStore
