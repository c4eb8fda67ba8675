#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>

/** Files that the hub and sandolo-cli write (records, the history, locks, partial files) are
    opened here, and only here, so that none of them is ever written through a link or into a
    file of somebody else.

    - A folder is opened once and checked as it is open (not by its path before the open); every
      file is then opened relative to that folder, without following a link, and checked before a
      byte is written: a regular file of this process's user with a single name. A FIFO or a
      device is never waited on (it is opened without blocking and refused).
    - A private folder (FolderRule::ownedPrivately) must be a real folder, not a link, of this
      process's user that no group or other user may write: a folder of somebody else (a user's
      state folder met by root, or one replaced by a link) is refused, never written into. The
      folders above it are reached (and made) from the root one at a time, following no link
      that another user made.
    - A folder that users may share on purpose (the machine's download folder) is followed as
      its path names it (FolderRule::anyFolder); what is written in it is created exclusively or
      checked as above.
    - Entries the hub made in such a folder are remembered by their identity (Entry) and removed
      only while they are still exactly that entry.

    Plain POSIX underneath; every function may be called from any thread.
*/
namespace OwnedFiles
{
    /** An open descriptor, closed when it goes out of scope. */
    class Descriptor
    {
    public:
        Descriptor() = default;
        explicit Descriptor (int descriptor)
            : fd (descriptor)
        {
        }
        ~Descriptor() { reset(); }
        Descriptor (Descriptor&& other) noexcept
            : fd (other.release())
        {
        }
        Descriptor& operator= (Descriptor&& other) noexcept
        {
            if (this != &other)
            {
                reset();
                fd = other.release();
            }
            return *this;
        }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;

        int get() const { return fd; }
        bool isValid() const { return fd >= 0; }
        int release()
        {
            const auto d = fd;
            fd = -1;
            return d;
        }
        void reset();

    private:
        int fd = -1;
    };

    enum class FolderRule
    {
        ownedPrivately, ///< a real folder (not a link) of this user that nobody else may write
        anyFolder       ///< a folder reached by its path as it is, links on the way included
    };

    /** Opens a folder to make, write or remove files in. With create, a missing private folder
        is made (mode 0700), and so are missing folders above it (mode 0700). For a private
        folder the folders above are opened (and made) one at a time from the root without
        following a link, except one of this user's or of root's: a link another user made on
        the way is refused. Invalid when the folder is missing or breaks its rule. */
    Descriptor openFolder (const juce::File& folder, FolderRule rule, bool create = false);

    /** Opens the plain name (no "/") inside an open folder without following a link. flags are
        open(2)'s (O_CLOEXEC and O_NOFOLLOW are added); O_TRUNC takes effect only once the file
        has passed the check. Invalid when the name is a link, not a regular file, not this
        user's, or a second name of a file (a hard link). */
    Descriptor openFileIn (int folder, const std::string& name, int flags, int mode = 0600);

    /** openFolder (the file's folder, ownedPrivately, createFolder), then openFileIn. */
    Descriptor openOwnFile (const juce::File& file, int flags, int mode = 0600, bool createFolder = true);

    /** Replaces a file of a private folder in one step: the content goes to a new file of a
        random name in the same folder, which is then renamed over the file. The old file stays
        when anything fails. False then. */
    bool replaceOwnFile (const juce::File& file, const std::string& content, int mode = 0600);

    /** replaceOwnFile for the plain name (no "/") inside an open folder. */
    bool replaceFileIn (int folder, const std::string& name, const std::string& content, int mode = 0600);

    /** Removes a file of a private folder: the name, inside the folder opened and checked as
        openFolder does, only while it is a regular file of this user's (a link itself is not
        followed, and left, as is anything else). True when the name is gone (or was never
        there). */
    bool removeOwnFile (const juce::File& file);

    /** Reads a file of a private folder whole. False when it is missing, refused (as by
        openFileIn) or longer than maxBytes. */
    bool readOwnFile (const juce::File& file, std::string& content, size_t maxBytes);

    /** Changes a file of a private folder (made when missing) under a lock on that folder, so
        that processes changing it at once never lose each other's change: change receives the
        current content (empty when there is none, or when it is longer than maxBytes) and
        returns the new one, written as replaceOwnFile does; an empty result removes the file.
        change runs while the lock is held. False when the folder or the file is refused or the
        new content cannot be written. */
    bool updateOwnFile (const juce::File& file, size_t maxBytes,
                        const std::function<std::string (const std::string&)>& change, int mode = 0600);

    /** Reads at most maxBytes from the start of an open file. False on a read error or when the
        file is longer. */
    bool readAll (int fd, std::string& content, size_t maxBytes);

    /** What a made file or folder was when it was made: its kind and identity, and for a file
        its size and time of change too.

        A file system gives a freed inode number to the next file or folder made, so the device
        and inode alone do not tell a folder from one made later in its place (a folder's time
        of change moves as it is filled). What changes when it is made again is its birth time
        (statx) where the file system keeps one, else its inode generation (FS_IOC_GETVERSION);
        a folder with neither, or listed before either was kept, is never taken to be the same. */
    struct Entry
    {
        char kind = 0; ///< 'f' file, 'd' folder, 'l' link; 0 when unknown
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, changedNs = 0;
        char birthKind = 0;     ///< 'b' birth time, 'g' inode generation; 0 when neither is known
        std::int64_t birth = 0; ///< the birth time in nanoseconds, or the generation

        /** True only when both surely are the same file or folder. */
        bool operator== (const Entry& other) const;
        bool operator!= (const Entry& other) const { return ! (*this == other); }

        /** One line of text ("f 2049 1234 10 1700000000000000000 b1700000000000000000", the last
            field "-" when the birth is unknown); parse reads it back, and the older line without
            the last field as one of unknown birth. */
        std::string toText() const;
        static bool parse (const std::string& text, Entry& entry);
    };

    /** The entry of the name inside an open folder (links not followed), when it is this user's
        own. False otherwise. */
    bool entryOf (int folder, const std::string& name, Entry& entry);

    /** Makes a new folder of the name (mode 0700) inside an open folder and tells its entry.
        False when the name exists or the folder cannot be made. */
    bool makeFolderIn (int folder, const std::string& name, Entry& made);

    enum class Removal
    {
        removed,  ///< it was the entry, and is gone now
        gone,     ///< nothing of the name was there
        replaced, ///< something else stands there now (or it cannot be told from the entry), left as it is
        failed    ///< it is the entry, but could not be removed (entirely)
    };

    /** Removes the name from an open folder when it is still exactly the entry (Entry's ==): a
        file or link itself, a folder with what it holds (links inside not followed, and never
        anything of another file system mounted inside). */
    Removal removeIfSame (int folder, const std::string& name, const Entry& entry);
} // namespace OwnedFiles
