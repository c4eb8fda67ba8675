/*
 * Replaces a file's contents by way of a temporary sibling. The sibling is filled, made
 * owner-only, flushed to disk and then renamed over the target, so the target is swapped in one
 * step or left as it was. Any failed step returns false and removes the temporary.
 */
#include "TeskIdTokenStore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::lumisto::authorizer::TeskIdTokenStore
{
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

        // write may take fewer bytes than asked, so the loop advances by what was written and
        // retries when a signal interrupts it.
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
        // close runs even after an earlier failure, so the descriptor is not left open; a failing
        // close also fails the save.
        ok = (::close (fd) == 0) && ok;
        ok = ok && ::rename (temporary.c_str(), target.c_str()) == 0;

        if (! ok)
            ::unlink (temporary.c_str());

        return ok;
    }
} // namespace tesk::lumisto::authorizer::TeskIdTokenStore
