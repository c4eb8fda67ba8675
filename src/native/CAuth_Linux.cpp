#include "CAuthSession.h"

#include "HelperProtocol.h"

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

    /** pkexec's words when it could not ask for the password at all: no polkit service to ask
        ("Error getting authority: ... Could not connect"), or no authentication agent that can
        show a prompt (over ssh without a terminal, in a cron job). */
    bool meansNothingCanAsk (const juce::String& pkexecErrors)
    {
        return pkexecErrors.contains ("No authentication agent found") ||
               pkexecErrors.contains ("Error getting authority") ||
               pkexecErrors.contains ("Could not connect");
    }

    /** The helper, one process for the life of a CAuth, talked to over a socket pair so that a
        helper that has gone away gives an error instead of a SIGPIPE. */
    class HelperSession : public CAuth::Session
    {
    public:
        /** errorsFd: the read end of pkexec's standard error, or -1 when the helper was started
            without pkexec. */
        HelperSession (pid_t processId, int socket, int errorsFd)
            : pid (processId)
            , fd (socket)
            , errors (errorsFd)
        {
        }

        ~HelperSession() override
        {
            // Closing our end ends the helper's request loop; then reap that child, and only it.
            close (fd);
            reap();
            if (errors >= 0)
                close (errors);
        }

        juce::String whyNotAsked() override
        {
            // Only a session whose other end went away: pkexec has ended without starting the
            // helper, so its standard error holds all it said and no writer is left.
            if (errors < 0 || ! lost)
                return {};

            const auto pkexecStatus = reap();
            std::string said;
            char buffer[1024];
            for (;;)
            {
                const auto got = read (errors, buffer, sizeof (buffer));
                if (got > 0 && said.size() < 16 * 1024)
                    said.append (buffer, (size_t)got);
                else if (got == 0 || (got < 0 && errno != EINTR))
                    break;
            }

            // 126: the dialog was dismissed; 127 also means a refused password, told apart from
            // "nobody could ask" only by what pkexec printed.
            const auto text = juce::String::fromUTF8 (said.data(), (int)said.size());
            if (pkexecStatus != 127 || ! meansNothingCanAsk (text))
                return {};

            auto lines = juce::StringArray::fromLines (text);
            lines.trim();
            lines.removeEmptyStrings();
            return lines.joinIntoString (" ").trimCharactersAtEnd (".");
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
        /** Waits for the child once; its exit status, or -1 when it did not exit normally. */
        int reap()
        {
            if (! reaped)
            {
                int status = 0;
                while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
                {
                }
                childExitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                reaped = true;
            }
            return childExitStatus;
        }

        pid_t pid;
        int fd;
        int errors;
        bool lost = false;
        bool reaped = false;
        int childExitStatus = -1;
    };

    /** The environment of a helper started as root without pkexec: as fixed and minimal as the
        one pkexec gives, so that nothing the caller set widens what the helper may touch. */
    std::vector<std::string> fixedRootEnvironment()
    {
        return { "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C" };
    }
} // namespace

std::unique_ptr<CAuth::Session> CAuth::Session::start (juce::String& cannotAsk)
{
    auto helper = helperExecutable();
    if (! helper.existsAsFile())
        return nullptr;

    // Direct: the sandbox and the tests, as the current user. As root (unless the tests ask for
    // pkexec) there is no password to ask for, and maybe nobody to ask it (a cron job): the
    // helper starts directly, in a fixed environment.
    const auto mode = environmentValue ("SANDOLO_PRIVILEGED_HELPER_MODE");
    const bool asRoot = geteuid() == 0 && mode != "pkexec" && mode != "direct";
    const bool throughPkexec = mode != "direct" && ! asRoot;

    std::vector<std::string> storage;
    if (throughPkexec)
    {
        auto pkexec = environmentValue ("SANDOLO_PKEXEC");
        storage.push_back (juce::File::isAbsolutePath (pkexec) ? pkexec.toStdString() : defaultPkexec);

        if (access (storage.back().c_str(), X_OK) != 0)
        {
            cannotAsk = juce::String (storage.back()) + " is not installed";
            return nullptr;
        }
    }
    storage.push_back (helper.getFullPathName().toStdString());

    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    auto environmentStorage = fixedRootEnvironment();
    std::vector<char*> rootEnvironment;
    for (auto& s : environmentStorage)
        rootEnvironment.push_back (s.data());
    rootEnvironment.push_back (nullptr);

    int sockets[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return nullptr;

    // pkexec's standard error is read when it fails, to tell a refused password from a system
    // that could not ask for one. The helper writes nothing there.
    int errors[2] = { -1, -1 };
    if (throughPkexec && pipe2 (errors, O_CLOEXEC) != 0)
    {
        close (sockets[0]);
        close (sockets[1]);
        return nullptr;
    }

    // The helper (or pkexec, which hands its descriptors on) reads requests on its standard
    // input and answers on its standard output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], 1);
    if (throughPkexec)
        posix_spawn_file_actions_adddup2 (&actions, errors[1], 2);

    pid_t pid = 0;
    auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(),
                               asRoot ? rootEnvironment.data() : environ);
    posix_spawn_file_actions_destroy (&actions);
    close (sockets[1]);
    if (errors[1] >= 0)
        close (errors[1]);

    if (result != 0)
    {
        close (sockets[0]);
        if (errors[0] >= 0)
            close (errors[0]);
        return nullptr;
    }

    // A refused or cancelled password dialog ends pkexec (status 126 or 127) before the helper
    // runs; the first request then finds the socket closed and the session counts as lost.
    return std::make_unique<HelperSession> (pid, sockets[0], errors[0]);
}
