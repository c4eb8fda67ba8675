#include "SingleInstance.h"

#include "BoundedParse.h"
#include "OwnedFiles.h"
#include "WholeBuffer.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr char acknowledgement = 0x06;
    constexpr int serverReadTimeoutMs = 2000;

    std::string parentFolder (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? std::string (".") : path.substr (0, slash);
    }

    /** True when the folder exists, is a real folder (not a link), belongs to this user and
        nobody else may enter it. */
    bool isPrivateFolder (const std::string& folder)
    {
        struct stat info
        {
        };
        return lstat (folder.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == getuid() &&
               (info.st_mode & 077) == 0;
    }

    bool makeAddress (const std::string& path, sockaddr_un& address)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof (address.sun_path))
            return false;
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    bool peerIsSameUser (int fd)
    {
        ucred credentials{};
        socklen_t length = sizeof (credentials);
        return getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
               length == sizeof (credentials) && credentials.uid == getuid();
    }

    /** Waits until fd is readable (or writable) or the deadline passes. */
    bool waitFor (int fd, short events, int timeoutMs)
    {
        pollfd entry{ fd, events, 0 };
        for (;;)
        {
            const auto result = poll (&entry, 1, timeoutMs);
            if (result > 0)
                return true;
            if (result == 0 || errno != EINTR)
                return false;
        }
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        return WholeBuffer::writeAll (fd, data, size);
    }

    /** The time a wait may still take before the deadline (a juce::Time millisecond counter). */
    int remainingUntil (juce::uint32 deadline)
    {
        const auto now = juce::Time::getMillisecondCounter();
        return (int)(deadline - now) > 0 ? (int)(deadline - now) : 0;
    }

    /** Reads exactly size bytes, all of them before the deadline: a peer that sends a byte now
        and then cannot hold the reader longer than that. */
    bool readAll (int fd, char* data, size_t size, juce::uint32 deadline)
    {
        return WholeBuffer::readAll (fd, data, size,
                                     [&] { return waitFor (fd, POLLIN, remainingUntil (deadline)); });
    }

    int connectTo (const std::string& path)
    {
        sockaddr_un address;
        if (! makeAddress (path, address))
            return -1;

        const auto fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;

        if (connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            close (fd);
            return -1;
        }
        return fd;
    }

    std::string absoluteEnvironmentFolder (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr && *value == '/' ? std::string (value) : std::string();
    }

    /** True when the folder is missing, or is a real folder (not a link) of this user: one that
        preparePrivateFolder can make private. */
    bool mayBecomePrivateFolder (const std::string& folder)
    {
        struct stat info
        {
        };

        if (lstat (folder.c_str(), &info) != 0)
            return errno == ENOENT;

        return S_ISDIR (info.st_mode) && info.st_uid == getuid();
    }

    /** The home folder: $HOME, or the password database's entry for this user without it. */
    std::string homeFolder()
    {
        auto home = absoluteEnvironmentFolder ("HOME");
        if (! home.empty())
            return home;

        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer (16384);
        if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            return found->pw_dir;
        return {};
    }

    /** "sandolo" in the user's cache folder ($XDG_CACHE_HOME, by default ~/.cache): a folder in
        the user's own home, made private (0700) and checked before use like the runtime one. */
    std::string privateFallbackFolder()
    {
        auto cache = absoluteEnvironmentFolder ("XDG_CACHE_HOME");
        if (cache.empty())
            cache = homeFolder() + "/.cache";
        return cache + "/sandolo";
    }

    /** Makes the socket's folder (and missing folders above it) without following a link, or
        checks that the existing one is this user's real folder, and makes it private (0700) on
        the open folder itself. Invalid otherwise. */
    OwnedFiles::Descriptor preparePrivateFolder (const std::string& folder)
    {
        if (folder.empty() || folder[0] != '/')
            return {};
        auto fd = OwnedFiles::openFolder (juce::File (folder), OwnedFiles::FolderRule::ownedPrivately, true);
        struct stat info
        {
        };
        if (! fd.isValid() || ::fchmod (fd.get(), 0700) != 0 || ::fstat (fd.get(), &info) != 0 ||
            info.st_uid != getuid())
            return {};
        return fd;
    }

    /** The address of a name inside an open folder, reached through the folder's descriptor
        rather than its path. */
    bool makeAddressIn (int folder, const std::string& name, sockaddr_un& address)
    {
        return makeAddress ("/proc/self/fd/" + std::to_string (folder) + "/" + name, address);
    }

    std::string fileNameOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }
} // namespace

namespace SingleInstance
{
    std::string socketPath()
    {
        // The runtime folder is the user's own and ends with the user's sessions. Without one,
        // the fallback is in the user's home, never in a shared temporary folder: a name there
        // such as /tmp/sandolo-<uid> is met by every session of that user id on the machine (and
        // of any machine or container sharing /tmp), and can be made by anybody before the
        // user's hub does.
        const auto runtime = absoluteEnvironmentFolder ("XDG_RUNTIME_DIR");
        if (! runtime.empty() && mayBecomePrivateFolder (runtime + "/sandolo"))
            return runtime + "/sandolo/instance.sock";

        return privateFallbackFolder() + "/instance.sock";
    }

    std::string userFolder()
    {
        return parentFolder (socketPath());
    }

    bool prepareUserFolder()
    {
        return preparePrivateFolder (userFolder()).isValid();
    }

    juce::String joinArguments (int argc, const char* const* argv)
    {
        juce::String result;
        for (int i = 1; i < argc; ++i)
        {
            const auto argument = BoundedParse::textFromUTF8 (argv[i], std::strlen (argv[i]));
            result << (argument.containsChar (' ') && ! argument.isQuotedString() ? argument.quoted ('"')
                                                                                  : argument)
                   << ' ';
        }
        return result.trim();
    }

    bool forwardToRunningInstance (const std::string& socketFile, const std::string& commandLine,
                                   int timeoutMs)
    {
        // A folder that is not this user's own could hold somebody else's listener, which must
        // never see a sign-in code.
        if (commandLine.size() > Server::maxMessageBytes || ! isPrivateFolder (parentFolder (socketFile)))
            return false;

        const auto fd = connectTo (socketFile);
        if (fd < 0)
            return false;

        const auto size = (juce::uint32)commandLine.size();
        const unsigned char header[4] = { (unsigned char)(size >> 24), (unsigned char)(size >> 16),
                                          (unsigned char)(size >> 8), (unsigned char)size };
        char answer = 0;
        const auto accepted =
            peerIsSameUser (fd) && writeAll (fd, reinterpret_cast<const char*> (header), 4) &&
            writeAll (fd, commandLine.data(), commandLine.size()) &&
            readAll (fd, &answer, 1, juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs) &&
            answer == acknowledgement;
        close (fd);
        return accepted;
    }

    //==============================================================================
    Server::Server (std::string socketFile, Handler handlerToUse)
        : juce::Thread ("Single instance")
        , path (std::move (socketFile))
        , handler (std::move (handlerToUse))
        , alive (std::make_shared<std::atomic<bool>> (true))
    {
    }

    Server::~Server()
    {
        alive->store (false);
        signalThreadShouldExit();
        if (listenFd >= 0)
            shutdown (listenFd, SHUT_RDWR);
        stopThread (4000);

        if (listenFd >= 0)
        {
            close (listenFd);
            unlinkat (folderFd, fileNameOf (path).c_str(), 0);
        }
        if (folderFd >= 0)
            close (folderFd);

        if (lockFd >= 0)
            close (lockFd); // releases the lock, after the socket is gone
    }

    bool Server::start()
    {
        sockaddr_un address;
        if (listenFd >= 0 || lockFd >= 0)
            return false;

        if (! makeAddress (path, address))
        {
            problem =
                juce::String ("The path %1 is too long for the connection that keeps TESK Sandolo to one "
                              "window per user.")
                    .replace ("%1", path);
            return false;
        }

        auto folder = preparePrivateFolder (parentFolder (path));
        const auto name = fileNameOf (path);
        if (! folder.isValid())
        {
            problem = juce::String ("The folder %1 that keeps TESK Sandolo to one window per user belongs to "
                                    "another user or cannot be made private.")
                          .replace ("%1", parentFolder (path));
            return false;
        }

        lockFd = OwnedFiles::openFileIn (folder.get(), "instance.lock", O_RDWR | O_CREAT, 0600).release();
        if (lockFd < 0)
            return false;

        if (flock (lockFd, LOCK_EX | LOCK_NB) != 0)
        {
            lockedByAnotherHub = true;
            close (lockFd);
            lockFd = -1;
            return false;
        }

        // With the lock held, a socket file can only be one left by a hub that did not end
        // cleanly. The socket is made, and made the user's alone, in the folder just checked,
        // reached through its descriptor: the folder's path may no longer lead there.
        unlinkat (folder.get(), name.c_str(), 0);
        if (! makeAddressIn (folder.get(), name, address))
            return false;

        listenFd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0)
            return false;

        if (bind (listenFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
            fchmodat (folder.get(), name.c_str(), 0600, 0) != 0 || listen (listenFd, 4) != 0)
        {
            close (listenFd);
            listenFd = -1;
            unlinkat (folder.get(), name.c_str(), 0);
            return false;
        }

        folderFd = folder.release();
        startThread();
        return true;
    }

    void Server::run()
    {
        while (! threadShouldExit())
        {
            if (! waitFor (listenFd, POLLIN, 250))
                continue;

            const auto connection = accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;

            if (peerIsSameUser (connection))
                serve (connection);

            close (connection);
        }
    }

    void Server::serve (int connection)
    {
        juce::String commandLine;
        if (! readCommandLine (connection, commandLine, serverReadTimeoutMs))
            return;

        juce::MessageManager::callAsync (
            [flag = alive, target = handler, commandLine]
            {
                if (flag->load())
                    target (commandLine);
            });

        writeAll (connection, &acknowledgement, 1);
    }

    bool readCommandLine (int connection, juce::String& commandLine, int timeoutMs)
    {
        // One deadline for the whole message, not one per read.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)juce::jmax (0, timeoutMs);
        unsigned char header[4]{};
        if (! readAll (connection, reinterpret_cast<char*> (header), 4, deadline))
            return false;

        const auto size = ((juce::uint32)header[0] << 24) | ((juce::uint32)header[1] << 16) |
                          ((juce::uint32)header[2] << 8) | (juce::uint32)header[3];
        if (size > Server::maxMessageBytes)
            return false;

        std::string text (size, '\0');
        if (size > 0 && ! readAll (connection, text.data(), size, deadline))
            return false;

        // Another program of this user may have written anything here.
        commandLine = BoundedParse::textFromUTF8 (text.data(), text.size());
        return true;
    }
} // namespace SingleInstance
