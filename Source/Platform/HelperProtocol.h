#pragma once

/*  The pipe protocol between the hub (CAuth) and its privileged helper.

    The hub sends one request per run and waits for its reply before sending the next:

        request  = count:u32, then count times (length:u32, bytes)
                   the first string is the tool's path, the others its arguments
        reply    = status:i32, exitStatus:i32
                   status 0: the tool ran and exitStatus is its exit status (-1 when it did not
                   exit normally); otherwise the run was refused or could not be started

    Integers are in the machine's byte order (both ends run on the same machine). Every string is
    carried as its bytes, so no character in a path can change how a request is read. Closing the
    hub's end ends the helper.
*/

#include "WholeBuffer.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace HelperProtocol
{
    constexpr uint32_t maxStrings = 256;
    constexpr uint32_t maxStringLength = 64 * 1024;

    constexpr int32_t statusStarted = 0;
    constexpr int32_t statusRefused = -60031;
    constexpr int32_t statusSpawnFailed = -60008;

    using WholeBuffer::readAll;
    using WholeBuffer::writeAll;

    inline bool writeRequest (int fd, const std::vector<std::string>& strings)
    {
        std::string message;
        auto count = (uint32_t)strings.size();
        message.append (reinterpret_cast<const char*> (&count), sizeof (count));
        for (auto& s : strings)
        {
            auto length = (uint32_t)s.size();
            message.append (reinterpret_cast<const char*> (&length), sizeof (length));
            message.append (s);
        }
        return writeAll (fd, message.data(), message.size());
    }

    /** False at the end of the stream or on a malformed request. */
    inline bool readRequest (int fd, std::vector<std::string>& strings)
    {
        uint32_t count = 0;
        if (! readAll (fd, &count, sizeof (count)) || count == 0 || count > maxStrings)
            return false;

        strings.clear();
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t length = 0;
            if (! readAll (fd, &length, sizeof (length)) || length > maxStringLength)
                return false;
            std::string s (length, '\0');
            if (length > 0 && ! readAll (fd, s.data(), length))
                return false;
            strings.push_back (std::move (s));
        }
        return true;
    }

    inline bool writeReply (int fd, int32_t status, int32_t exitStatus)
    {
        int32_t reply[2] = { status, exitStatus };
        return writeAll (fd, reply, sizeof (reply));
    }

    inline bool readReply (int fd, int32_t& status, int32_t& exitStatus)
    {
        int32_t reply[2] = {};
        if (! readAll (fd, reply, sizeof (reply)))
            return false;
        status = reply[0];
        exitStatus = reply[1];
        return true;
    }
} // namespace HelperProtocol
