#include "OwnedFiles.h"

#include "WholeBuffer.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/file.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    /** Folders nested deeper than this inside a made folder are not removed (nothing the hub
        makes comes near it). */
    constexpr int maxRemovalDepth = 128;

    bool isPlainName (const std::string& name)
    {
        return ! name.empty() && name != "." && name != ".." && name.find ('/') == std::string::npos &&
               name.find ('\0') == std::string::npos;
    }

    int retryOpenAt (int folder, const char* name, int flags, int mode)
    {
        int fd;
        do
            fd = ::openat (folder, name, flags, mode);
        while (fd < 0 && errno == EINTR);
        return fd;
    }

    /** The folder's own rule, checked on the open folder. */
    bool isPrivateFolder (const struct stat& info)
    {
        return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
    }

    /** The entry of the name inside an open folder (links not followed), or of the open
        descriptor itself when the name is empty, and who owns it. False when it cannot be read. */
    bool readEntry (int folder, const std::string& name, OwnedFiles::Entry& entry, uid_t& owner)
    {
        struct statx info;
        const auto flags = (name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW) | AT_STATX_SYNC_AS_STAT;
        if (::statx (folder, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
            return false;

        entry = {};
        entry.kind = S_ISREG (info.stx_mode)   ? 'f'
                     : S_ISDIR (info.stx_mode) ? 'd'
                     : S_ISLNK (info.stx_mode) ? 'l'
                                               : 0;
        entry.device = (std::uint64_t)makedev (info.stx_dev_major, info.stx_dev_minor);
        entry.inode = (std::uint64_t)info.stx_ino;
        entry.size = (std::int64_t)info.stx_size;
        entry.changedNs =
            (std::int64_t)info.stx_mtime.tv_sec * 1000000000LL + (std::int64_t)info.stx_mtime.tv_nsec;
        owner = info.stx_uid;

        // A zero birth time is a file system's placeholder, not a birth.
        if ((info.stx_mask & STATX_BTIME) != 0 && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0))
        {
            entry.birthKind = 'b';
            entry.birth =
                (std::int64_t)info.stx_btime.tv_sec * 1000000000LL + (std::int64_t)info.stx_btime.tv_nsec;
            return true;
        }
        if (entry.kind != 'd')
            return true;

        // The generation is asked of the open folder (the very one just read).
        OwnedFiles::Descriptor opened;
        if (! name.empty())
        {
            opened = OwnedFiles::Descriptor (
                retryOpenAt (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
            struct stat check;
            if (! opened.isValid() || ::fstat (opened.get(), &check) != 0 ||
                (std::uint64_t)check.st_ino != entry.inode || (std::uint64_t)check.st_dev != entry.device)
                return true;
        }
        long generation = 0;
        if (::ioctl (name.empty() ? folder : opened.get(), FS_IOC_GETVERSION, &generation) == 0 &&
            (generation & 0xffffffffL) != 0)
        {
            entry.birthKind = 'g';
            entry.birth = (std::int64_t) (generation & 0xffffffffL);
        }
        return true;
    }

    /** Opens an absolute path's folder one folder at a time from the root, each without
        following a link, and with create makes a missing one (mode 0700) the same way. A link on
        the way is followed only when it is this user's or the system's (root's): one that another
        user made (a home's ~/.cache pointing into a folder of root's, met by root with that
        user's environment) leads nowhere. */
    OwnedFiles::Descriptor openPathFolder (const juce::File& folder, bool create)
    {
        const auto path = folder.getFullPathName().toStdString();
        if (path.empty() || path[0] != '/')
            return {};

        // O_PATH: a folder on the way needs only to be passed through (searched), not read.
        OwnedFiles::Descriptor current (retryOpenAt (AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        constexpr int noLink = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        for (size_t start = 1; current.isValid() && start < path.size();)
        {
            auto end = path.find ('/', start);
            if (end == std::string::npos)
                end = path.size();
            const auto name = path.substr (start, end - start);
            start = end + 1;
            if (name.empty() || name == ".")
                continue;

            OwnedFiles::Descriptor next (retryOpenAt (current.get(), name.c_str(), noLink, 0));
            if (! next.isValid() && errno == ENOENT && create)
            {
                ::mkdirat (current.get(), name.c_str(), 0700);
                next = OwnedFiles::Descriptor (retryOpenAt (current.get(), name.c_str(), noLink, 0));
            }
            struct stat link;
            if (! next.isValid() && (errno == ELOOP || errno == ENOTDIR) &&
                ::fstatat (current.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK (link.st_mode) && (link.st_uid == ::geteuid() || link.st_uid == 0))
                next = OwnedFiles::Descriptor (
                    retryOpenAt (current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
            current = std::move (next);
        }
        return current;
    }

    std::string randomTag()
    {
        std::random_device device;
        static const char digits[] = "0123456789abcdef";
        std::string tag;
        for (int i = 0; i < 4; ++i)
        {
            auto value = device();
            for (int j = 0; j < 4; ++j, value >>= 4)
                tag += digits[value & 0xf];
        }
        return tag;
    }

    /** Writes a new file of a random name in the open folder and renames it over the name. */
    bool replaceIn (int folder, const std::string& name, const std::string& content, int mode)
    {
        const auto temporary = "." + name + "." + randomTag() + ".new";
        bool ok = false;
        {
            auto fd = OwnedFiles::openFileIn (folder, temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
            ok = fd.isValid() && WholeBuffer::writeAll (fd.get(), content.data(), content.size()) &&
                 ::fchmod (fd.get(), (mode_t)mode) == 0 && ::fsync (fd.get()) == 0;
            if (fd.isValid())
                ok = ::close (fd.release()) == 0 && ok;
        }
        ok = ok && ::renameat (folder, temporary.c_str(), folder, name.c_str()) == 0;
        if (! ok)
            ::unlinkat (folder, temporary.c_str(), 0);
        return ok;
    }

    /** Removes everything inside an open folder of the given device, links not followed and
        anything of another device (a file system mounted inside) left alone. */
    bool removeContents (int folder, dev_t device, int depth)
    {
        if (depth > maxRemovalDepth)
            return false;

        std::vector<std::string> names;
        {
            const int copy = ::dup (folder);
            DIR* listing = copy >= 0 ? ::fdopendir (copy) : nullptr;
            if (listing == nullptr)
            {
                if (copy >= 0)
                    ::close (copy);
                return false;
            }
            while (auto* item = ::readdir (listing))
                if (isPlainName (item->d_name))
                    names.emplace_back (item->d_name);
            ::closedir (listing);
        }

        bool all = true;
        for (const auto& name : names)
        {
            struct stat info;
            if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (! S_ISDIR (info.st_mode))
            {
                all = ::unlinkat (folder, name.c_str(), 0) == 0 && all;
                continue;
            }
            if (info.st_dev != device)
            {
                all = false;
                continue;
            }
            OwnedFiles::Descriptor inner (
                retryOpenAt (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
            struct stat opened;
            if (! inner.isValid() || ::fstat (inner.get(), &opened) != 0 || opened.st_dev != device ||
                opened.st_ino != info.st_ino)
            {
                all = false;
                continue;
            }
            all = removeContents (inner.get(), device, depth + 1) &&
                  ::unlinkat (folder, name.c_str(), AT_REMOVEDIR) == 0 && all;
        }
        return all;
    }
} // namespace

namespace OwnedFiles
{
    void Descriptor::reset()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    Descriptor openFolder (const juce::File& folder, FolderRule rule, bool create)
    {
        if (rule == FolderRule::anyFolder)
        {
            if (create)
                folder.createDirectory();
            Descriptor fd (retryOpenAt (AT_FDCWD, folder.getFullPathName().toRawUTF8(),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
            return fd;
        }

        // The folders above are reached (and made) one by one from the root (openPathFolder);
        // the folder itself is opened from there without following a link and checked as it is
        // open, so that nothing can swap it in between.
        const auto parent = folder.getParentDirectory();
        const auto name = folder.getFileName().toStdString();
        if (! isPlainName (name))
            return {};

        Descriptor above (openPathFolder (parent, create));
        if (! above.isValid())
            return {};
        if (create)
            ::mkdirat (above.get(), name.c_str(), 0700);

        Descriptor fd (
            retryOpenAt (above.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        struct stat info;
        // The user's own folder that others may write (made under a permissive umask) is made
        // the user's alone first; what others may have put there is refused file by file.
        if (fd.isValid() && ::fstat (fd.get(), &info) == 0 && S_ISDIR (info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 022) != 0)
            ::fchmod (fd.get(), info.st_mode & 07755);
        if (! fd.isValid() || ::fstat (fd.get(), &info) != 0 || ! isPrivateFolder (info))
        {
            errno = EPERM;
            return {};
        }
        return fd;
    }

    Descriptor openFileIn (int folder, const std::string& name, int flags, int mode)
    {
        if (folder < 0 || ! isPlainName (name))
        {
            errno = EINVAL;
            return {};
        }

        // Never blocks on a FIFO or a device: refused below once open.
        const auto openFlags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        Descriptor fd (retryOpenAt (folder, name.c_str(), openFlags, mode));
        if (! fd.isValid())
            return {};

        struct stat info;
        if (::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid() ||
            info.st_nlink != 1)
        {
            errno = EPERM;
            return {};
        }

        if ((flags & O_NONBLOCK) == 0)
        {
            const auto current = ::fcntl (fd.get(), F_GETFL);
            if (current < 0 || ::fcntl (fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0)
                return {};
        }
        if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate (fd.get(), 0) != 0)
            return {};
        return fd;
    }

    Descriptor openOwnFile (const juce::File& file, int flags, int mode, bool createFolder)
    {
        const auto folder = openFolder (file.getParentDirectory(), FolderRule::ownedPrivately, createFolder);
        if (! folder.isValid())
            return {};
        return openFileIn (folder.get(), file.getFileName().toStdString(), flags, mode);
    }

    bool replaceOwnFile (const juce::File& file, const std::string& content, int mode)
    {
        const auto folder = openFolder (file.getParentDirectory(), FolderRule::ownedPrivately, true);
        const auto name = file.getFileName().toStdString();
        return folder.isValid() && isPlainName (name) && replaceIn (folder.get(), name, content, mode);
    }

    bool replaceFileIn (int folder, const std::string& name, const std::string& content, int mode)
    {
        return isPlainName (name) && replaceIn (folder, name, content, mode);
    }

    bool removeOwnFile (const juce::File& file)
    {
        const auto folder = openFolder (file.getParentDirectory(), FolderRule::ownedPrivately, false);
        const auto name = file.getFileName().toStdString();
        if (! folder.isValid())
            return errno == ENOENT;
        struct stat info;
        if (! isPlainName (name))
            return false;
        if (::fstatat (folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        // Nobody else may write the private folder, so the name checked is the name removed.
        return S_ISREG (info.st_mode) && info.st_uid == ::geteuid() &&
               (::unlinkat (folder.get(), name.c_str(), 0) == 0 || errno == ENOENT);
    }

    bool readOwnFile (const juce::File& file, std::string& content, size_t maxBytes)
    {
        const auto fd = openOwnFile (file, O_RDONLY, 0, false);
        return fd.isValid() && readAll (fd.get(), content, maxBytes);
    }

    bool updateOwnFile (const juce::File& file, size_t maxBytes,
                        const std::function<std::string (const std::string&)>& change, int mode)
    {
        const auto folder = openFolder (file.getParentDirectory(), FolderRule::ownedPrivately, true);
        const auto name = file.getFileName().toStdString();
        if (! folder.isValid() || ! isPlainName (name))
            return false;

        // Held until the folder's descriptor closes on return.
        int locked;
        do
            locked = ::flock (folder.get(), LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return false;

        std::string before;
        {
            const auto fd = openFileIn (folder.get(), name, O_RDONLY, 0);
            if (! fd.isValid() && errno != ENOENT)
                return false;
            if (fd.isValid() && ! readAll (fd.get(), before, maxBytes))
                before.clear();
        }

        const auto after = change (before);
        if (after == before)
            return true;
        if (after.empty())
            return ::unlinkat (folder.get(), name.c_str(), 0) == 0 || errno == ENOENT;
        return replaceIn (folder.get(), name, after, mode);
    }

    bool readAll (int fd, std::string& content, size_t maxBytes)
    {
        content.clear();
        char buffer[16384];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            if (content.size() + (size_t)got > maxBytes)
                return false;
            content.append (buffer, (size_t)got);
        }
    }

    bool Entry::operator== (const Entry& other) const
    {
        if (kind != other.kind || device != other.device || inode != other.inode)
            return false;
        // A file the hub made is never written again.
        if (kind == 'f' && (size != other.size || changedNs != other.changedNs))
            return false;
        const auto birthKnown = birthKind != 0 && birthKind == other.birthKind;
        if (birthKnown && birth != other.birth)
            return false;
        // A folder changes as it is filled, and its inode is given to the next one made: only its
        // birth tells it from a folder made in its place.
        return birthKnown || kind != 'd';
    }

    std::string Entry::toText() const
    {
        std::ostringstream text;
        text << kind << ' ' << device << ' ' << inode << ' ' << size << ' ' << changedNs << ' ';
        if (birthKind != 0)
            text << birthKind << birth;
        else
            text << '-';
        return text.str();
    }

    bool Entry::parse (const std::string& text, Entry& entry)
    {
        std::istringstream in (text);
        Entry read;
        std::string birth, rest;
        if (! (in >> read.kind >> read.device >> read.inode >> read.size >> read.changedNs))
            return false;
        if (read.kind != 'f' && read.kind != 'd' && read.kind != 'l')
            return false;
        // A line without the birth is an older one: its birth is unknown.
        if (in >> birth)
        {
            if (in >> rest)
                return false;
            if (birth != "-")
            {
                if ((birth[0] != 'b' && birth[0] != 'g') || birth.size() < 2 || birth.size() > 20 ||
                    birth.find_first_not_of ("0123456789", 1) != std::string::npos)
                    return false;
                errno = 0;
                read.birthKind = birth[0];
                read.birth = (std::int64_t)std::strtoll (birth.c_str() + 1, nullptr, 10);
                if (errno == ERANGE)
                    return false;
            }
        }
        entry = read;
        return true;
    }

    bool entryOf (int folder, const std::string& name, Entry& entry)
    {
        uid_t owner = 0;
        if (! isPlainName (name) || ! readEntry (folder, name, entry, owner) || owner != ::geteuid())
            return false;
        return entry.kind != 0;
    }

    bool makeFolderIn (int folder, const std::string& name, Entry& made)
    {
        return isPlainName (name) && ::mkdirat (folder, name.c_str(), 0700) == 0 &&
               entryOf (folder, name, made);
    }

    Removal removeIfSame (int folder, const std::string& name, const Entry& entry)
    {
        if (! isPlainName (name))
            return Removal::replaced;
        Entry now;
        uid_t owner = 0;
        if (! readEntry (folder, name, now, owner))
            return errno == ENOENT ? Removal::gone : Removal::failed;
        if (owner != ::geteuid() || now != entry)
            return Removal::replaced;

        if (entry.kind != 'd')
            return ::unlinkat (folder, name.c_str(), 0) == 0 ? Removal::removed : Removal::failed;

        Descriptor inner (
            retryOpenAt (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        struct stat opened;
        if (! inner.isValid() || ! readEntry (inner.get(), {}, now, owner) || now != entry ||
            ::fstat (inner.get(), &opened) != 0)
            return Removal::replaced;
        return removeContents (inner.get(), opened.st_dev, 0) &&
                       ::unlinkat (folder, name.c_str(), AT_REMOVEDIR) == 0
                   ? Removal::removed
                   : Removal::failed;
    }
} // namespace OwnedFiles
