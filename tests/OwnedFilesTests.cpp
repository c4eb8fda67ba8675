// Files the hub writes: never through a link, never into another's file or folder, never blocked on
// a FIFO; and the list of what the hub made in a (possibly shared) download folder, which removes
// only what the hub made and only while it is still that.

#include <gtest/gtest.h>

#include "ChangeLog.h"
#include "DownloadFolderRecord.h"
#include "OwnedFiles.h"
#include "TestSupport.h"
#include "UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** The nobody user, for files and folders of another user (only root can make them). */
    constexpr uid_t otherUser = 65534;

    // Succeeds only when lchown changes the owner of the entry itself, not of anything a link
    // points to, to the nobody user; only root can do that, so every case that calls it first
    // checks geteuid() == 0.
    bool giveToOtherUser (const juce::File& file)
    {
        return ::lchown (file.getFullPathName().toRawUTF8(), otherUser, otherUser) == 0;
    }

    // Reports true only if openOwnFile hands back a valid descriptor and all three bytes of "new"
    // go through it; O_TRUNC means a file that was really written ends as exactly "new", which the
    // later check of refused regular files relies on.
    bool writeThrough (const juce::File& file)
    {
        auto fd = OwnedFiles::openOwnFile (file, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0600, true);
        return fd.isValid() && ::write (fd.get(), "new", 3) == 3;
    }
} // namespace

TEST (OwnedFiles, AFileIsWrittenOnlyInAPrivateFolderOfTheUserAndNeverThroughALink)
{
    // The victim sits outside every case folder and is the target of the links and the hard link
    // below; after each case it must still read "kept", so a write or removal through a link would
    // show up there.
    TestSupport::TemporaryDir dir;
    const auto victim = dir / "victim/file";
    ASSERT_TRUE (victim.getParentDirectory().createDirectory() && victim.replaceWithText ("kept"));

    // Each case builds its own folder and file, then states whether openOwnFile should write;
    // arrange returns false only where the set-up needs root and the test is not running as root.
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& folder, const juce::File& file)>
            arrange; ///< false: cannot be arranged here
        bool written;
    };
    const Case cases[] = {
        { "a new file in a new folder", [] (const juce::File&, const juce::File&) { return true; }, true },
        { "an existing file of the user's",
          [] (const juce::File& folder, const juce::File& file)
          { return folder.createDirectory() && file.replaceWithText ("old"); },
          true },
        { "the file is a link",
          [&] (const juce::File& folder, const juce::File& file)
          { return folder.createDirectory() && victim.createSymbolicLink (file, true); },
          false },
        { "the folder is a link",
          [&] (const juce::File& folder, const juce::File&)
          { return victim.getParentDirectory().createSymbolicLink (folder, true); },
          false },
        { "the file is a second name of another file",
          [&] (const juce::File& folder, const juce::File& file)
          {
              // A hard link gives the victim a second name inside the case folder; a write through
              // that name would change the victim's text, so it must be refused.
              return folder.createDirectory() &&
                     ::link (victim.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
          },
          false },
        { "the user's folder others may write, made private first",
          [] (const juce::File& folder, const juce::File&)
          { return folder.createDirectory() && ::chmod (folder.getFullPathName().toRawUTF8(), 0777) == 0; },
          true },
        { "the file is a FIFO (never waited on)",
          [] (const juce::File& folder, const juce::File& file)
          { return folder.createDirectory() && ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0; },
          false },
        { "the folder is another user's",
          [] (const juce::File& folder, const juce::File&)
          { return ::geteuid() == 0 && folder.createDirectory() && giveToOtherUser (folder); },
          false },
        { "the file is another user's",
          [] (const juce::File& folder, const juce::File& file)
          {
              return ::geteuid() == 0 && folder.createDirectory() && file.replaceWithText ("theirs") &&
                     giveToOtherUser (file);
          },
          false },
    };

    // Each case gets its own folder case0, case1 and so on, so no case sees what an earlier one
    // left behind.
    int index = 0;
    for (const auto& c : cases)
    {
        const auto folder = dir / ("case" + juce::String (index++));
        const auto file = folder.getChildFile ("record");
        // A case may be skipped only when not running as root; as root every arrangement must
        // succeed, so a failing set-up there fails the test instead of hiding a case.
        if (! c.arrange (folder, file))
        {
            EXPECT_NE (::geteuid(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ (writeThrough (file), c.written) << c.what;
        struct stat info;
        // After a write the folder must have no group or other write bit (mask 022); for the case
        // whose folder was made 0777 this proves openOwnFile tightened it before writing.
        if (c.written)
        {
            EXPECT_TRUE (::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 &&
                         (info.st_mode & 022) == 0)
                << c.what;
        }
        // Checked in every case, including those expected to write, so a write that also reached
        // the victim is caught.
        EXPECT_EQ (victim.loadFileAsString(), "kept") << c.what;
        // For a refused case whose name is still a regular file (another user's file, or the hard
        // link), its text must not end in "new"; lstat keeps a link from being followed, and
        // S_ISREG leaves out links and the FIFO, whose text cannot be read here.
        if (! c.written && ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
        {
            EXPECT_FALSE (file.loadFileAsString().endsWith ("new")) << c.what;
        }
    }
}

// removeOwnFile answers true for the user's own regular file and also when nothing has the name,
// and false for a link, a folder of links, a folder under the name or another user's file.
TEST (OwnedFiles, OnlyARegularFileOfTheUsersIsRemovedAndNeverThroughALink)
{
    TestSupport::TemporaryDir dir;
    const auto victim = dir / "victim/file";
    ASSERT_TRUE (victim.getParentDirectory().createDirectory() && victim.replaceWithText ("kept"));

    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& folder, const juce::File& file)> arrange;
        bool gone; ///< removeOwnFile's answer; the victim is kept in every case
    };
    const Case cases[] = {
        { "the user's own file",
          [] (const juce::File& folder, const juce::File& file)
          { return folder.createDirectory() && file.replaceWithText ("old"); },
          true },
        { "nothing of the name",
          [] (const juce::File& folder, const juce::File&) { return folder.createDirectory(); }, true },
        { "the file is a link",
          [&] (const juce::File& folder, const juce::File& file)
          { return folder.createDirectory() && victim.createSymbolicLink (file, true); },
          false },
        { "the folder is a link",
          [&] (const juce::File& folder, const juce::File&)
          { return victim.getParentDirectory().createSymbolicLink (folder, true); },
          false },
        { "the name is a folder",
          [] (const juce::File& folder, const juce::File& file)
          { return folder.createDirectory() && file.createDirectory(); },
          false },
        { "the file is another user's",
          [] (const juce::File& folder, const juce::File& file)
          {
              return ::geteuid() == 0 && folder.createDirectory() && file.replaceWithText ("theirs") &&
                     giveToOtherUser (file);
          },
          false },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        const auto folder = dir / ("case" + juce::String (index++));
        const auto file = folder.getChildFile ("file");
        if (! c.arrange (folder, file))
        {
            EXPECT_NE (::geteuid(), 0u) << c.what;
            continue;
        }
        // The return value is compared per case; "nothing of the name" counts as gone, so a
        // missing file is not treated as a failure.
        EXPECT_EQ (OwnedFiles::removeOwnFile (file), c.gone) << c.what;
        struct stat info;
        // lstat finds the name afterwards exactly when removeOwnFile said it was not gone: a
        // refused link or folder is left where it was, not just reported.
        EXPECT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0, ! c.gone) << c.what;
        EXPECT_EQ (victim.loadFileAsString(), "kept") << c.what;
    }
}

// The hub's state folder name under XDG_STATE_HOME is made a link to another folder that already
// holds a history.log; recording must not append to that file.
TEST (OwnedFiles, TheHistoryIsNotWrittenThroughAStateFolderReplacedByALink)
{
    TestSupport::TemporaryDir state;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", state.get().getFullPathName());
    // The system log writer is replaced by a lambda that does nothing, so the record made below
    // goes nowhere outside the temporary folder.
    ChangeLog::setSystemLogWriter ([] (const juce::String&, bool) {});

    // Another user's state folder (as root meets it with that user's environment), or a link.
    const auto elsewhere = state / "elsewhere";
    // The line-feed argument "\n" keeps the file's text exactly "root's\n", so the later equality
    // check detects any appended line.
    ASSERT_TRUE (elsewhere.createDirectory() &&
                 elsewhere.getChildFile ("history.log").replaceWithText ("root's\n", false, false, "\n"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (state / "sandolo", true));

    // If ChangeLog followed the link, this entry would be appended to elsewhere/history.log and
    // the comparison below would fail.
    ChangeLog::record ({ "Corvina", "1.1.0", "", "removed", {} });
    EXPECT_EQ (elsewhere.getChildFile ("history.log").loadFileAsString(), "root's\n");
}

// The download folder is shared and sticky, the old-style list in it was written by someone else,
// and only the two entries this user's hub made and left unchanged may be removed.
TEST (DownloadFolderRecord, OnlyTheUsersOwnListRemovesAndOnlyWhatTheHubMadeAsItWasMade)
{
    TestSupport::TemporaryDir dir;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", (dir / "state").getFullPathName());

    // A download folder every user of the machine may write.
    const auto shared = dir / "shared";
    ASSERT_TRUE (shared.createDirectory());
    // Mode 01777: every user may create files here, but the sticky bit lets only a file's owner
    // delete it.
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);

    auto make = [&] (const char* name, const char* text)
    {
        const auto file = shared.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    };

    // The user's own files, named by a list that another user put in the shared folder, in the
    // form and place older hubs kept theirs.
    const auto report = make ("Report.pdf", "the user's");
    // A list in the old name and place, naming the user's report and a folder of theirs; removeAll
    // must ignore it and delete neither.
    ASSERT_TRUE (shared.getChildFile (".sandolo-created").replaceWithText ("Report.pdf\nOther\n"));
    const auto other = shared.getChildFile ("Other");
    ASSERT_TRUE (other.createDirectory() && other.getChildFile ("keep.txt").replaceWithText ("the user's"));

    // What the hub made: an image, a folder it mounted on.
    const auto image = make ("A.dmg", "an image");
    // The image is listed after it exists, so its recorded state is what removeAll compares later.
    DownloadFolderRecord::add (image);
    const auto mounted = shared.getChildFile ("A");
    // makeFolder both creates the folder and lists it; the second call fails because the name
    // already exists and nothing is made or listed again.
    ASSERT_TRUE (DownloadFolderRecord::makeFolder (mounted));
    EXPECT_FALSE (DownloadFolderRecord::makeFolder (mounted)) << "a name that exists is not made again";
    // A file put into the hub's folder after it was listed does not stop the folder from being
    // removed later.
    ASSERT_TRUE (mounted.getChildFile ("A.pkg").replaceWithText ("a package"));
    EXPECT_TRUE (DownloadFolderRecord::contains (image) && DownloadFolderRecord::contains (mounted));

    // Listed, but replaced since (a file of the same name put in its place) or changed in place.
    const auto replaced = make ("B.dmg", "an image");
    DownloadFolderRecord::add (replaced);
    // The listed file is deleted and a new one of the same name is made with other text, so the
    // name is listed but the entry is not the one the hub made.
    ASSERT_TRUE (replaced.deleteFile());
    make ("B.dmg", "the user's");
    const auto changed = make ("C.dmg", "an image");
    DownloadFolderRecord::add (changed);
    // Appending changes the file in place; contains then treats it as no longer the hub's.
    ASSERT_TRUE (changed.appendText (" and the user's"));
    EXPECT_FALSE (DownloadFolderRecord::contains (replaced) || DownloadFolderRecord::contains (changed));
    EXPECT_FALSE (DownloadFolderRecord::remove (replaced));

    // The list is the user's private file, not a file of the shared folder.
    const auto list = DownloadFolderRecord::listFileOf (shared);
    // The list lives under the user's state folder, not in the shared folder, and is readable and
    // writable by its owner only (0600).
    EXPECT_TRUE (list.isAChildOf (UserFolders::state()));
    struct stat info;
    ASSERT_EQ (::stat (list.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    int detached = 0;
    // removeAll returns the number of entries it removed, here the image and the folder; the
    // replaced and changed files and the old list's names are not counted.
    EXPECT_EQ (DownloadFolderRecord::removeAll (shared, [&] (const juce::File&) { ++detached; }), 2);
    // The callback runs once in total over the two removed entries.
    EXPECT_EQ (detached, 1);
    EXPECT_FALSE (image.exists() || mounted.exists());
    EXPECT_EQ (report.loadFileAsString(), "the user's");
    EXPECT_TRUE (other.getChildFile ("keep.txt").existsAsFile());
    EXPECT_EQ (replaced.loadFileAsString(), "the user's");
    EXPECT_EQ (changed.loadFileAsString(), "an image and the user's");
    // Once removeAll has finished, the list file itself is deleted.
    EXPECT_FALSE (list.exists());
}

TEST (DownloadFolderRecord, TheListIsNeverWrittenThroughALink)
{
    TestSupport::TemporaryDir dir;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", (dir / "state").getFullPathName());
    const auto downloads = dir / "downloads";
    const auto image = downloads.getChildFile ("A.dmg");
    ASSERT_TRUE (downloads.createDirectory() && image.replaceWithText ("an image"));

    // The list's own name is a link to a file of the user's.
    const auto victim = dir / "victim.txt";
    ASSERT_TRUE (victim.replaceWithText ("kept"));
    const auto list = DownloadFolderRecord::listFileOf (downloads);
    // The list's parent folder does not exist yet, so it is made before the link can be put in the
    // list's place.
    ASSERT_TRUE (list.getParentDirectory().createDirectory() && victim.createSymbolicLink (list, true));
    // add must refuse to write through the link, so the victim keeps its text and the image stays
    // unlisted.
    DownloadFolderRecord::add (image);
    EXPECT_EQ (victim.loadFileAsString(), "kept");
    EXPECT_FALSE (DownloadFolderRecord::contains (image));
    EXPECT_FALSE (DownloadFolderRecord::remove (image));
    EXPECT_TRUE (image.existsAsFile());
    // The link is neither replaced nor removed; it is left as it was found.
    EXPECT_TRUE (list.isSymbolicLink());
}

TEST (DownloadFolderRecord, AFolderMadeAgainInTheListedOnesPlaceIsLeftAlone)
{
    // The hub ended before removing the folder it mounted on; by the next start the folder may
    // have been deleted and one of the same name made (which the file system may give the same
    // inode).
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& listed)> arrange;
        bool removed;
    };
    const Case cases[] = {
        { "the hub's own folder", [] (const juce::File&) { return true; }, true },
        { "the hub's own folder, filled since",
          [] (const juce::File& listed)
          { return listed.getChildFile ("A.pkg").replaceWithText ("a package"); },
          true },
        { "deleted and made again, with the user's file",
          [] (const juce::File& listed)
          {
              return listed.deleteRecursively() && listed.createDirectory() &&
                     listed.getChildFile ("mine.txt").replaceWithText ("the user's");
          },
          false },
        { "deleted and made again, empty",
          [] (const juce::File& listed) { return listed.deleteRecursively() && listed.createDirectory(); },
          false },
    };

    // Each case gets a fresh temporary folder and state location, so its list holds only the one
    // folder made below.
    for (const auto& c : cases)
    {
        TestSupport::TemporaryDir dir;
        TestSupport::ScopedEnv env ("XDG_STATE_HOME", (dir / "state").getFullPathName());
        const auto downloads = dir / "downloads";
        const auto listed = downloads.getChildFile ("Embra-1.1.0");
        ASSERT_TRUE (downloads.createDirectory() && DownloadFolderRecord::makeFolder (listed)) << c.what;
        struct stat before, after;
        ASSERT_EQ (::stat (listed.getFullPathName().toRawUTF8(), &before), 0);
        ASSERT_TRUE (c.arrange (listed)) << c.what;
        ASSERT_EQ (::stat (listed.getFullPathName().toRawUTF8(), &after), 0);
        // The recreated folder may or may not get the same inode back, so the test must pass
        // either way; the note is added to failure messages only to show which happened.
        const auto sameInode = before.st_ino == after.st_ino ? " (the same inode)" : "";
        // The child count after arranging is kept, so a folder left alone can be checked for being
        // left whole, not emptied.
        const auto arranged = listed.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");

        int detached = 0;
        EXPECT_EQ (DownloadFolderRecord::removeAll (downloads, [&] (const juce::File&) { ++detached; }),
                   c.removed ? 1 : 0)
            << c.what << sameInode;
        EXPECT_EQ (detached, c.removed ? 1 : 0) << c.what << sameInode;
        EXPECT_NE (listed.exists(), c.removed) << c.what << sameInode;
        if (! c.removed)
        {
            EXPECT_EQ (listed.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), arranged)
                << c.what;
        }
        // The list is deleted after removeAll in every case, whether its folder was removed or
        // not.
        EXPECT_FALSE (DownloadFolderRecord::listFileOf (downloads).exists()) << c.what;
    }
}

TEST (DownloadFolderRecord, AnOlderListRemovesItsFilesButNoFolder)
{
    // An older hub listed its entries without their birth: a folder of such a list cannot be told
    // from one made in its place, and stays; a file is still known by its size and time of change.
    TestSupport::TemporaryDir dir;
    TestSupport::ScopedEnv env ("XDG_STATE_HOME", (dir / "state").getFullPathName());
    const auto downloads = dir / "downloads";
    const auto image = downloads.getChildFile ("A.dmg");
    const auto mounted = downloads.getChildFile ("A");
    ASSERT_TRUE (downloads.createDirectory() && image.replaceWithText ("an image") &&
                 mounted.createDirectory());

    // The entries are read from an open descriptor of the download folder, the same form the hub's
    // list records.
    const auto folderFd = OwnedFiles::openFolder (downloads, OwnedFiles::FolderRule::anyFolder);
    OwnedFiles::Entry imageEntry, mountedEntry;
    ASSERT_TRUE (OwnedFiles::entryOf (folderFd.get(), "A.dmg", imageEntry) &&
                 OwnedFiles::entryOf (folderFd.get(), "A", mountedEntry));
    // Drops the last space-separated field of the entry's text, giving the older form the comment
    // above describes.
    auto olderText = [] (const OwnedFiles::Entry& entry)
    { return juce::String (entry.toText()).upToLastOccurrenceOf (" ", false, false); };
    const auto list = DownloadFolderRecord::listFileOf (downloads);
    // The list's text is a "folder=" line with the download folder's path, then one line per
    // entry: its older-form fields, a space and its name.
    ASSERT_TRUE (list.getParentDirectory().createDirectory() &&
                 list.replaceWithText ("folder=" + downloads.getFullPathName() + "\n" +
                                           olderText (imageEntry) + " A.dmg\n" + olderText (mountedEntry) +
                                           " A\n",
                                       false, false, "\n"));

    EXPECT_TRUE (DownloadFolderRecord::contains (image));
    EXPECT_FALSE (DownloadFolderRecord::contains (mounted));
    // Only the image is removed and counted; the folder from the older list stays, and nullptr is
    // passed as the callback.
    EXPECT_EQ (DownloadFolderRecord::removeAll (downloads, nullptr), 1);
    EXPECT_FALSE (image.exists());
    EXPECT_TRUE (mounted.isDirectory());
}
