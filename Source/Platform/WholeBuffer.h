#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/socket.h>
#include <unistd.h>

/** Whole-buffer reads and writes on a file descriptor or socket: the loops that every small
    binary protocol of the hub needs (the single-instance channel, the privileged helper's frames),
    in one place. Plain C++ without the framework, so the privileged helper can use it too. Any
    thread. */
namespace WholeBuffer
{
    /** Writes all bytes; false when the other end is gone or on an error. Never raises SIGPIPE
        on a socket. */
    inline bool writeAll (int fd, const void* data, size_t size)
    {
        auto* bytes = static_cast<const char*> (data);
        while (size > 0)
        {
            auto n = ::send (fd, bytes, size, MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK)
                n = ::write (fd, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= (size_t)n;
        }
        return true;
    }

    /** Reads exactly size bytes; false at the end of the stream, on an error, or when
        waitForData (called before each read) says to give up. */
    template <typename WaitForData>
    bool readAll (int fd, void* data, size_t size, WaitForData&& waitForData)
    {
        auto* bytes = static_cast<char*> (data);
        while (size > 0)
        {
            if (! waitForData())
                return false;
            const auto n = ::read (fd, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= (size_t)n;
        }
        return true;
    }

    /** Reads exactly size bytes, waiting as long as it takes. */
    inline bool readAll (int fd, void* data, size_t size)
    {
        return readAll (fd, data, size, [] { return true; });
    }
} // namespace WholeBuffer
