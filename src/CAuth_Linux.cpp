#include "CAuthSession.h"

#include "../tools/privileged-helper/HelperProtocol.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    constexpr const char* helperName = "sandolo-privileged-helper";
    constexpr const char* defaultPkexec = "/usr/bin/pkexec";

    juce::String environmentValue (const char* name)
    {
        return juce::SystemStats::getEnvironmentVariable (name, {});
    }

    juce::File helperExecutable()
    {
        auto configured = environmentValue ("SANDOLO_PRIVILEGED_HELPER");
        if (juce::File::isAbsolutePath (configured))
            return juce::File (configured);

        // /proc/self/exe rather than the framework's guess from argv[0], which goes wrong once
        // the working folder has changed.
        auto executable = juce::File ("/proc/self/exe").getLinkedTarget();
        if (executable == juce::File ("/proc/self/exe"))
            executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        return executable.getSiblingFile (helperName);
    }

    /** The helper, one process for the life of a CAuth, talked to over a socket pair so that a
        helper that has gone away gives an error instead of a SIGPIPE. */
    class HelperSession : public CAuth::Session
    {
    public:
        HelperSession (pid_t processId, int socket)
            : pid (processId)
            , fd (socket)
        {
        }

        ~HelperSession() override
        {
            // Closing our end ends the helper's request loop; then reap that child, and only it.
            close (fd);
            int status = 0;
            while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }

        int run (const juce::String& path, const juce::StringArray& arguments) override
        {
            if (lost)
                return CAuth::statusHelperLost;

            std::vector<std::string> request{ path.toStdString() };
            for (auto& a : arguments)
                request.push_back (a.toStdString());

            int32_t status = 0, exitStatus = 0;
            if (! HelperProtocol::writeRequest (fd, request) ||
                ! HelperProtocol::readReply (fd, status, exitStatus))
            {
                lost = true;
                return CAuth::statusHelperLost;
            }

            if (status == HelperProtocol::statusStarted)
                return 0;
            return status == HelperProtocol::statusRefused ? (int)CAuth::statusRefused : (int)status;
        }

    private:
        pid_t pid;
        int fd;
        bool lost = false;
    };
} // namespace

std::unique_ptr<CAuth::Session> CAuth::Session::start()
{
    auto helper = helperExecutable();
    if (! helper.existsAsFile())
        return nullptr;

    std::vector<std::string> storage;
    if (environmentValue ("SANDOLO_PRIVILEGED_HELPER_MODE") != "direct")
    {
        auto pkexec = environmentValue ("SANDOLO_PKEXEC");
        storage.push_back (juce::File::isAbsolutePath (pkexec) ? pkexec.toStdString() : defaultPkexec);
    }
    storage.push_back (helper.getFullPathName().toStdString());

    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int sockets[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return nullptr;

    // The helper (or pkexec, which hands its descriptors on) reads requests on its standard
    // input and answers on its standard output; its standard error stays the hub's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], 1);

    pid_t pid = 0;
    auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (sockets[1]);

    if (result != 0)
    {
        close (sockets[0]);
        return nullptr;
    }

    // A refused or cancelled password dialog ends pkexec (status 126 or 127) before the helper
    // runs; the first request then finds the socket closed and the session counts as lost.
    return std::make_unique<HelperSession> (pid, sockets[0]);
}
