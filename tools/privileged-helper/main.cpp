/*  sandolo-privileged-helper: removes a product's files with administrator rights for the hub.

    The hub starts it once per uninstall through pkexec (or, in the sandbox, directly as the
    current user) and sends it one request per tool run over standard input; replies go to
    standard output (see HelperProtocol.h). It ends when the hub closes its end.

    Requests name the system's removal tools, but the helper does the removal itself, relative
    to folders it opened one component at a time without following links, so that a link
    swapped in after a check is never followed. It accepts only what an uninstall of product
    files needs:

        /bin/echo                               no arguments (the pre-authorising run)
        /bin/rm PATH...                         1 to 50 regular files or links
        /bin/rm -r PATH                         one regular file named ".DS_Store" or "Icon\r"
        /bin/rmdir PATH                         one folder, removed only when empty
        /bin/ls PATH                            one folder (nothing is printed)
        /bin/rm -rf /Library/Receipts/NAME.pkg  a legacy receipt bundle, with what it holds
        RECEIPT-TOOL --forget ID                the receipt tool at its fixed path

    Every PATH is normalised (no empty, "." or ".." components), holds no control character
    (except the carriage return of "Icon\r"), and lies strictly below an allowed root: /Library,
    /Applications, the same folders of a volume under /Volumes, and, only for a helper running
    as its client's own user, the sandbox root SANDOLO_SANDBOX_ROOT. A request that breaks any
    of this, or that names a folder where a file is wanted (or the reverse), is refused as a
    whole before anything is removed.
*/

#include "HelperProtocol.h"
#include "RemovalPathSyntax.h"
#include "RemovalTools.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>

extern char** environ;

namespace
{
    using Strings = std::vector<std::string>;

    struct Reply
    {
        int32_t status = HelperProtocol::statusRefused;
        int32_t exitStatus = -1;
    };

    Reply refused()
    {
        return {};
    }

    Reply ran (bool succeeded)
    {
        return { HelperProtocol::statusStarted, succeeded ? 0 : 1 };
    }

    /** An open file descriptor, closed with the object. */
    class Descriptor
    {
    public:
        explicit Descriptor (int descriptor = -1)
            : fd (descriptor)
        {
        }
        Descriptor (Descriptor&& other) noexcept
            : fd (other.fd)
        {
            other.fd = -1;
        }
        Descriptor& operator= (Descriptor&& other) noexcept
        {
            std::swap (fd, other.fd);
            return *this;
        }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;
        ~Descriptor()
        {
            if (fd >= 0)
                close (fd);
        }

        int get() const { return fd; }
        bool isOpen() const { return fd >= 0; }

    private:
        int fd;
    };

    constexpr int openFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    /** A path the helper may act on: its components and how many of them form its allowed root. */
    struct Target
    {
        Strings components;
        size_t rootLength = 0;
        bool inSandbox = false;

        const std::string& name() const { return components.back(); }
    };

    class AllowedRoots
    {
    public:
        explicit AllowedRoots (bool elevated)
        {
            // The sandbox root stands for a volume only for a helper that has no more rights
            // than the user who chose it.
            if (! elevated)
                if (auto* root = std::getenv ("SANDOLO_SANDBOX_ROOT"); root != nullptr)
                {
                    std::string path (root);
                    while (path.size() > 1 && path.back() == '/')
                        path.pop_back();
                    if (! RemovalPathSyntax::hasControlCharacter (path) &&
                        RemovalPathSyntax::splitAbsolute (path, sandboxComponents) &&
                        ! sandboxComponents.empty())
                        sandboxPath = path;
                }
        }

        /** Fills `target` when `path` is normalised, holds no control character and lies strictly
            below an allowed root. With allowIconName, the last component may be "Icon\r". */
        bool locate (const std::string& path, Target& target, bool allowIconName = false) const
        {
            if (! RemovalPathSyntax::splitAbsolute (path, target.components) || target.components.empty())
                return false;

            auto& c = target.components;
            for (size_t i = 0; i < c.size(); ++i)
                if (RemovalPathSyntax::hasControlCharacter (c[i]) &&
                    ! (allowIconName && i + 1 == c.size() && c[i] == "Icon\r"))
                    return false;

            if (! sandboxPath.empty() && c.size() > sandboxComponents.size() &&
                std::equal (sandboxComponents.begin(), sandboxComponents.end(), c.begin()))
            {
                target.rootLength = sandboxComponents.size();
                target.inSandbox = true;
                return true;
            }

            auto isVolumeFolder = [] (const std::string& name)
            { return name == "Library" || name == "Applications"; };
            target.inSandbox = false;
            if (c.size() > 1 && isVolumeFolder (c[0]))
                target.rootLength = 1;
            else if (c.size() > 3 && c[0] == "Volumes" && isVolumeFolder (c[2]))
                target.rootLength = 3;
            else
                return false;
            return true;
        }

        /** Opens the folder holding the target's last component. The walk starts at "/" (or at the
            sandbox root) and opens every further component with O_NOFOLLOW, so a link anywhere
            below the root ends it. On failure `error` holds the reason (ELOOP or ENOTDIR for a
            link or a file on the way, ENOENT for a missing folder). */
        Descriptor openParent (const Target& target, int& error) const
        {
            Descriptor folder (
                open (target.inSandbox ? sandboxPath.c_str() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            error = folder.isOpen() ? 0 : errno;

            for (size_t i = target.inSandbox ? target.rootLength : 0;
                 folder.isOpen() && i + 1 < target.components.size(); ++i)
            {
                auto next = openat (folder.get(), target.components[i].c_str(), openFolderFlags);
                if (next < 0)
                {
                    error = errno;
                    return Descriptor();
                }
                folder = Descriptor (next);
            }
            return folder;
        }

    private:
        std::string sandboxPath;
        Strings sandboxComponents;
    };

    /** The type of `name` inside `folder`, links not followed; 0 when it does not exist. */
    mode_t typeOf (const Descriptor& folder, const std::string& name)
    {
        struct stat info;
        if (fstatat (folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return 0;
        return info.st_mode & S_IFMT;
    }

    /** Removes everything inside the open folder, depth first, never following a link. */
    bool removeContents (int folderFd, int depth)
    {
        // A receipt bundle is a few levels deep; a deeper tree is no bundle the hub wrote.
        if (depth > 32)
            return false;

        auto listFd = openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        auto* listing = listFd >= 0 ? fdopendir (listFd) : nullptr;
        if (listing == nullptr)
        {
            if (listFd >= 0)
                close (listFd);
            return false;
        }

        bool succeeded = true;
        while (auto* entry = readdir (listing))
        {
            std::string name (entry->d_name);
            if (name == "." || name == "..")
                continue;

            struct stat info;
            if (fstatat (folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;

            if (S_ISDIR (info.st_mode))
            {
                Descriptor child (openat (folderFd, name.c_str(), openFolderFlags));
                succeeded = child.isOpen() && removeContents (child.get(), depth + 1) &&
                            unlinkat (folderFd, name.c_str(), AT_REMOVEDIR) == 0 && succeeded;
            }
            else
            {
                succeeded = unlinkat (folderFd, name.c_str(), 0) == 0 && succeeded;
            }
        }
        closedir (listing);
        return succeeded;
    }

    class Helper
    {
    public:
        explicit Helper (bool elevatedRights)
            : elevated (elevatedRights)
            , roots (elevatedRights)
            , receiptTool (RemovalTools::receiptTool (! elevatedRights))
        {
        }

        Reply handle (const Strings& request) const
        {
            const auto& tool = request[0];
            const Strings args (request.begin() + 1, request.end());

            if (tool == RemovalTools::echo)
                return args.empty() ? ran (true) : refused();
            if (tool == RemovalTools::ls && args.size() == 1)
                return listFolder (args[0]);
            if (tool == RemovalTools::rmdir && args.size() == 1)
                return removeEmptyFolder (args[0]);
            if (tool == RemovalTools::rm && args.size() == 2 && args[0] == "-r")
                return removeFinderMetadata (args[1]);
            if (tool == RemovalTools::rm && args.size() == 2 && args[0] == "-rf")
                return removeReceiptBundle (args[1]);
            if (tool == RemovalTools::rm)
                return removeFiles (args);
            if (tool == receiptTool && args.size() == 2 && args[0] == "--forget")
                return forgetReceipt (args[1]);
            return refused();
        }

    private:
        /** Where a located path's parent walk ended. */
        struct Parent
        {
            Descriptor folder;
            bool blocked = false; ///< a link or a file where a folder should be: refuse
        };

        Parent openParent (const Target& target) const
        {
            Parent parent;
            int error = 0;
            parent.folder = roots.openParent (target, error);
            parent.blocked = ! parent.folder.isOpen() && error != ENOENT;
            return parent;
        }

        Reply listFolder (const std::string& path) const
        {
            Target target;
            if (! roots.locate (path, target))
                return refused();
            auto parent = openParent (target);
            if (parent.blocked)
                return refused();

            Descriptor folder (parent.folder.isOpen()
                                   ? openat (parent.folder.get(), target.name().c_str(), openFolderFlags)
                                   : -1);
            return ran (folder.isOpen());
        }

        /** Removes the entry at target, relative to its opened parent, when it is of the wanted
            type (S_IFDIR or S_IFREG); an entry of any other type is refused. */
        Reply removeEntryOfType (const Target& target, mode_t wantedType) const
        {
            auto parent = openParent (target);
            if (parent.blocked)
                return refused();

            auto type = parent.folder.isOpen() ? typeOf (parent.folder, target.name()) : 0;
            if (type == 0)
                return ran (false);
            if (type != wantedType)
                return refused();
            return ran (unlinkat (parent.folder.get(), target.name().c_str(),
                                  wantedType == S_IFDIR ? AT_REMOVEDIR : 0) == 0);
        }

        Reply removeEmptyFolder (const std::string& path) const
        {
            Target target;
            if (! roots.locate (path, target))
                return refused();
            // The system itself refuses to remove a folder that is not empty.
            return removeEntryOfType (target, S_IFDIR);
        }

        Reply removeFinderMetadata (const std::string& path) const
        {
            Target target;
            if (! roots.locate (path, target, true) ||
                (target.name() != ".DS_Store" && target.name() != "Icon\r"))
                return refused();
            return removeEntryOfType (target, S_IFREG);
        }

        Reply removeFiles (const Strings& paths) const
        {
            if (paths.empty() || paths.size() > (size_t)RemovalTools::maxFilesPerRemoval)
                return refused();

            // Everything is checked before anything is removed, so a refused request removes
            // nothing. A file that is gone already is no reason to refuse: like rm, the others
            // are still removed and the run reports a failure.
            std::vector<std::pair<Descriptor, std::string>> files;
            bool allFound = true;
            for (auto& path : paths)
            {
                Target target;
                if (! roots.locate (path, target))
                    return refused();
                auto parent = openParent (target);
                if (parent.blocked)
                    return refused();

                auto type = parent.folder.isOpen() ? typeOf (parent.folder, target.name()) : 0;
                if (type == 0)
                {
                    allFound = false;
                    continue;
                }
                if (type != S_IFREG && type != S_IFLNK)
                    return refused();
                files.emplace_back (std::move (parent.folder), target.name());
            }

            bool succeeded = allFound;
            for (auto& [folder, name] : files)
                succeeded = unlinkat (folder.get(), name.c_str(), 0) == 0 && succeeded;
            return ran (succeeded);
        }

        Reply removeReceiptBundle (const std::string& path) const
        {
            const std::string folder = RemovalTools::legacyReceiptsDir;
            const std::string extension = ".pkg";
            if (path.compare (0, folder.size(), folder) != 0)
                return refused();

            auto name = path.substr (folder.size());
            if (name.size() <= extension.size() || name[0] == '.' || name.find ('/') != std::string::npos ||
                name.compare (name.size() - extension.size(), extension.size(), extension) != 0)
                return refused();

            Target target;
            if (! roots.locate (path, target) || target.inSandbox)
                return refused();
            auto parent = openParent (target);
            if (parent.blocked)
                return refused();

            // Like "rm -rf": a bundle that is not there is no failure.
            auto type = parent.folder.isOpen() ? typeOf (parent.folder, name) : 0;
            if (type == 0)
                return ran (true);
            if (type != S_IFDIR)
                return ran (unlinkat (parent.folder.get(), name.c_str(), 0) == 0);

            Descriptor bundle (openat (parent.folder.get(), name.c_str(), openFolderFlags));
            return ran (bundle.isOpen() && removeContents (bundle.get(), 0) &&
                        unlinkat (parent.folder.get(), name.c_str(), AT_REMOVEDIR) == 0);
        }

        Reply forgetReceipt (const std::string& id) const
        {
            if (id.empty() || id[0] == '-' || RemovalPathSyntax::hasControlCharacter (id))
                return refused();

            // Under pkexec nothing from the environment chooses what runs: the tool gets a fixed,
            // minimal one.
            static char fixedPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
            static char fixedLocale[] = "LC_ALL=C";
            static char* fixedEnvironment[] = { fixedPath, fixedLocale, nullptr };

            std::string option = "--forget", identifier = id, program = receiptTool;
            char* argv[] = { program.data(), option.data(), identifier.data(), nullptr };

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

            pid_t pid = 0;
            auto result =
                posix_spawn (&pid, argv[0], &actions, nullptr, argv, elevated ? fixedEnvironment : environ);
            posix_spawn_file_actions_destroy (&actions);
            if (result != 0)
                return { HelperProtocol::statusSpawnFailed, -1 };

            int waitStatus = 0;
            while (waitpid (pid, &waitStatus, 0) < 0 && errno == EINTR)
            {
            }
            return { HelperProtocol::statusStarted, WIFEXITED (waitStatus) ? WEXITSTATUS (waitStatus) : -1 };
        }

        bool elevated;
        AllowedRoots roots;
        std::string receiptTool;
    };

    /** True when any string of the request holds a NUL or a control character. The one
        exception, the carriage return of a Finder "Icon\r", is checked where it may occur. */
    bool holdsControlCharacters (const Strings& request)
    {
        for (size_t i = 0; i < request.size(); ++i)
        {
            auto text = request[i];
            if (i == 2 && request.size() == 3 && request[0] == RemovalTools::rm && request[1] == "-r" &&
                text.size() >= 5 && text.compare (text.size() - 5, 5, "Icon\r") == 0)
                text.resize (text.size() - 1);
            if (RemovalPathSyntax::hasControlCharacter (text))
                return true;
        }
        return false;
    }
} // namespace

int main()
{
    std::signal (SIGPIPE, SIG_IGN);

    // Under pkexec the helper runs with rights the hub does not have: nothing from the
    // environment then widens what it may touch.
    const bool elevated = std::getenv ("PKEXEC_UID") != nullptr || getuid() != geteuid();
    const Helper helper (elevated);

    Strings request;
    while (HelperProtocol::readRequest (0, request))
    {
        auto reply = holdsControlCharacters (request) ? refused() : helper.handle (request);
        if (! HelperProtocol::writeReply (1, reply.status, reply.exitStatus))
            break;
    }
    return 0;
}
