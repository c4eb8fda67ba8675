/*  sandolo-privileged-helper: runs the hub's package-removal tools with administrator rights.

    The hub starts it once through pkexec (or, in the sandbox, directly as the current user) and
    sends it one request per tool run over standard input; replies go to standard output (see
    HelperProtocol.h). It runs nothing but the removal tools, each only with the argument shapes
    that removal uses, so it is no general root shell:

        /bin/echo                               (no arguments; the pre-authorising run)
        /bin/rm PATH...                         (1 to 50 absolute paths)
        /bin/rm -r PATH                         (PATH's last component ".DS_Store" or "Icon\r")
        /bin/rm -rf /Library/Receipts/NAME.pkg  (a legacy receipt bundle, no "." or ".." parts)
        /bin/ls PATH, /bin/rmdir PATH           (one absolute path)
        RECEIPT-TOOL --forget ID                (the receipt tool at its fixed path)

    Every tool is started without a shell, with standard input, output and error on /dev/null,
    and the helper waits for that child alone.
*/

#include "HelperProtocol.h"
#include "RemovalTools.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
    using Strings = std::vector<std::string>;

    bool isAbsolutePath (const std::string& path)
    {
        return ! path.empty() && path[0] == '/';
    }

    std::string lastComponent (const std::string& path)
    {
        auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    bool isLegacyReceiptBundle (const std::string& path)
    {
        const std::string folder = RemovalTools::legacyReceiptsDir;
        if (path.compare (0, folder.size(), folder) != 0)
            return false;

        auto name = path.substr (folder.size());
        const std::string extension = ".pkg";
        if (name.size() <= extension.size() ||
            name.compare (name.size() - extension.size(), extension.size(), extension) != 0)
            return false;

        // "/." catches "/./", "/../" and a final "/." or "/.."; the bundle must lie inside the folder.
        return name.find ("/.") == std::string::npos && name.find ("//") == std::string::npos &&
               name[0] != '.';
    }

    bool isAllowed (const std::string& tool, const Strings& args, const std::string& receiptTool)
    {
        if (tool == RemovalTools::echo)
            return args.empty();

        if (tool == RemovalTools::ls || tool == RemovalTools::rmdir)
            return args.size() == 1 && isAbsolutePath (args[0]);

        if (tool == RemovalTools::rm)
        {
            if (args.size() == 2 && args[0] == "-r")
            {
                auto name = lastComponent (args[1]);
                return isAbsolutePath (args[1]) && (name == ".DS_Store" || name == "Icon\r");
            }

            if (args.size() == 2 && args[0] == "-rf")
                return isLegacyReceiptBundle (args[1]);

            if (args.empty() || args.size() > (size_t)RemovalTools::maxFilesPerRemoval)
                return false;
            for (auto& path : args)
                if (! isAbsolutePath (path))
                    return false;
            return true;
        }

        if (tool == receiptTool)
            return args.size() == 2 && args[0] == "--forget" && ! args[1].empty() && args[1][0] != '-';

        return false;
    }

    /** Runs the tool and waits for it; the exit status, or -1 when it did not exit normally. */
    int32_t runTool (const Strings& request, char** environment, int32_t& status)
    {
        std::vector<char*> argv;
        for (auto& s : request)
            argv.push_back (const_cast<char*> (s.c_str()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        pid_t pid = 0;
        auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environment);
        posix_spawn_file_actions_destroy (&actions);

        if (result != 0)
        {
            status = HelperProtocol::statusSpawnFailed;
            return -1;
        }

        int waitStatus = 0;
        while (waitpid (pid, &waitStatus, 0) < 0 && errno == EINTR)
        {
        }
        status = HelperProtocol::statusStarted;
        return WIFEXITED (waitStatus) ? WEXITSTATUS (waitStatus) : -1;
    }
} // namespace

int main()
{
    std::signal (SIGPIPE, SIG_IGN);

    // Under pkexec the helper runs with rights the hub does not have: nothing from the
    // environment then chooses what runs, and the tools get a fixed, minimal environment.
    const bool elevated = std::getenv ("PKEXEC_UID") != nullptr || getuid() != geteuid();
    const auto receiptTool = RemovalTools::receiptToolPath (! elevated);

    static char fixedPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char fixedLocale[] = "LC_ALL=C";
    static char* fixedEnvironment[] = { fixedPath, fixedLocale, nullptr };
    char** environment = elevated ? fixedEnvironment : environ;

    Strings request;
    while (HelperProtocol::readRequest (0, request))
    {
        Strings args (request.begin() + 1, request.end());
        int32_t status = HelperProtocol::statusRefused;
        int32_t exitStatus = -1;

        if (isAllowed (request[0], args, receiptTool))
            exitStatus = runTool (request, environment, status);

        if (! HelperProtocol::writeReply (1, status, exitStatus))
            break;
    }
    return 0;
}
