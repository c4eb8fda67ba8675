#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

/** Hands a second launch's command line to the hub that is already running.

    The framework keeps a second hub from starting, but on Linux it does not pass that launch's
    command line on, and the command line is how the browser's sign-in redirect
    ("qmhub://oauth2?code=...") arrives. So the running hub listens on a local socket private to
    its user, and main() first offers its command line there:

    - the socket is socketPath(): "$XDG_RUNTIME_DIR/sandolo/instance.sock"; without
      XDG_RUNTIME_DIR, or when that folder's "sandolo" exists and belongs to somebody else (or is
      a link), "$XDG_CACHE_HOME/sandolo/instance.sock" (by default ~/.cache) in the user's own
      home, never a shared temporary folder. Its folder is the user's own, a real folder with
      mode 0700 (checked before every use) and the socket has mode 0600;
    - each side checks the other's user id (SO_PEERCRED) and talks only to its own user;
    - a message is a 4-byte big-endian length and that many bytes of UTF-8 text, answered with
      one acknowledgement byte once the text has been handed to the message thread;
    - the running hub holds a lock on "instance.lock" beside the socket, so one hub runs per user.
      (The framework's own single-instance lock lives in /var/tmp and is shared by every user of
      the machine, which would let one user's hub keep every other user's from starting.)
*/
namespace SingleInstance
{
    /** The socket the running hub listens on, for the current environment. Any thread. */
    std::string socketPath();

    /** The user's private folder that holds the socket, for the current environment (the folder
        of socketPath()); other per-user files that every Sandolo client must meet live there too.
        Any thread. */
    std::string userFolder();

    /** Makes userFolder(), or checks that the existing one is a real folder of this user, and
        makes it private (0700). False when it belongs to somebody else or cannot be made. Any
        thread; no framework state. */
    bool prepareUserFolder();

    /** The command line as the framework hands it to anotherInstanceStarted: the arguments
        joined with single spaces, an argument holding a space quoted unless it already is. */
    juce::String joinArguments (int argc, const char* const* argv);

    /** Offers a command line to the hub listening on socketFile. Returns true once that hub has
        acknowledged it; false when there is none, when the socket's folder or its listener does
        not belong to this user, or when no acknowledgement arrives within timeoutMs. Uses no
        framework state, so it may run before the framework starts, on any thread. */
    bool forwardToRunningInstance (const std::string& socketFile, const std::string& commandLine,
                                   int timeoutMs = 5000);

    /** Reads one message (the length, then the text) from a connection. False when the length
        is above Server::maxMessageBytes or the whole message has not arrived within timeoutMs
        (however the peer spreads its bytes). The calling thread; no framework state. */
    bool readCommandLine (int connection, juce::String& commandLine, int timeoutMs);

    /** The running hub's end: listens on a background thread and hands every command line it
        receives to a function called on the message thread. */
    class Server : private juce::Thread
    {
    public:
        using Handler = std::function<void (const juce::String& commandLine)>;

        /** handler is called on the message thread for each command line received. */
        Server (std::string socketFile, Handler handler);

        /** Stops listening and removes the socket file. Message thread; a command line received
            but not yet handled is dropped. */
        ~Server() override;

        /** Prepares the folder, takes the per-user lock, removes a socket left behind by a hub that
            did not end cleanly, and starts listening. False when another hub of this user runs
            (see anotherHubIsRunning), when the folder is not the user's own or when the socket
            cannot be made (the path is too long; see getProblem). Message thread. */
        bool start();

        /** True after a start() that failed because another hub of this user holds the lock. */
        bool anotherHubIsRunning() const { return lockedByAnotherHub; }

        /** After a start() that failed because the socket's folder or path cannot be used: why,
            naming the folder, in English (translate it for the user). Empty otherwise. */
        juce::String getProblem() const { return problem; }

        /** The longest command line accepted; a longer one is refused. */
        static constexpr juce::uint32 maxMessageBytes = 64 * 1024;

    private:
        void run() override;
        void serve (int connection);

        std::string path;
        Handler handler;
        int listenFd = -1;
        int lockFd = -1;
        int folderFd = -1; ///< the socket's folder, as checked when the socket was made
        bool lockedByAnotherHub = false;
        juce::String problem;
        std::shared_ptr<std::atomic<bool>> alive;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Server)
    };
} // namespace SingleInstance
