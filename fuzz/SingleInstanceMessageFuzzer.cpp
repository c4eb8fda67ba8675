// Bytes arriving on the single-instance socket: read as one message (length and text) from a real
// connection, then as a sign-in redirect, as the running hub does.
#include "SignInRedirect.h"
#include "SingleInstance.h"

#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    int ends[2];

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;

    // The inputs are far smaller than the socket's buffer, so the write never waits.
    if (send (ends[0], data, size, MSG_NOSIGNAL) == (ssize_t)size)
    {
        shutdown (ends[0], SHUT_WR);
        juce::String commandLine;

        if (SingleInstance::readCommandLine (ends[1], commandLine, 100))
            SignInRedirect::parse (commandLine);
    }

    close (ends[0]);
    close (ends[1]);
    return 0;
}
