/*
 * Tests how ZylHubDownloader installs a downloaded disk image inside a sandbox Environment. The
 * downloader mounts the image in the download folder under the URL's file name, checks each
 * package's signer with pkgutil, and then either opens the Installer application per package for a
 * first installation or, for an update, copies the packages into a private /tmp folder, detaches
 * the image and runs installer through osascript once per package. RunRecorder captures every
 * program the downloader starts through ToolRunner, while the environment's tool log holds what
 * the sandbox's tools did, such as installed identifiers and osascript prompts. The fixture builds
 * a fresh Environment and downloader for each test, so receipts, downloads and deployment settings
 * do not leak between tests.
 */
#include "InstallSandbox.h"
#include "PackageSignature.h"
#include "ZylHubDownloader.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace InstallSandbox;

namespace
{
    // A catalogue whose two string lookups always answer empty and whose predicate always answers
    // false.
    ZylHubDownloader::CatalogueLookup emptyCatalogue()
    {
        return { [] (const std::string&) { return std::string(); },
                 [] (const std::string&) { return std::string(); },
                 [] (const std::string&) { return false; } };
    }

    // Builds a StringArray from a braced list, for comparing with recorded argument lists.
    juce::StringArray strings (std::initializer_list<juce::String> items)
    {
        juce::StringArray array;
        for (auto& item : items)
            array.add (item);
        return array;
    }

    // Only the last path part matters in these tests: it names the mount point and the osascript
    // prompt.
    juce::URL imageURL (const juce::String& fileName)
    {
        return juce::URL ("http://127.0.0.1:9/downloads/" + fileName);
    }

    class InstallerTest : public ::testing::Test
    {
    protected:
        // Images live in the environment's folder and go away with it.
        juce::File image (const juce::String& name) const
        {
            return env.folder().getChildFile ("images/" + name);
        }
        // Where the downloader mounts an image whose URL file name, without its extension, is n.
        juce::String mountPoint (const juce::String& n) const
        {
            return env.downloadFolder().getChildFile (n).getFullPathName();
        }

        // Declared before downloader, so HOME, the receipts folder and the deployment's signer are
        // already set when the downloader is constructed.
        Environment env;
        ZylHubDownloader downloader{ emptyCatalogue() };
    };

    // Identifiers the sandbox's installer logged, in log order: the packages actually installed.
    juce::StringArray installedIdentifiers (const Environment& env)
    {
        juce::StringArray ids;
        for (auto& entry : env.toolLog ("installer"))
            ids.add (entry["identifier"].toString());
        return ids;
    }
} // namespace

TEST_F (InstallerTest, UpdateCopiesPackagesToOneTmpFolderDetachesOnceThenPromptsPerPackage)
{
    auto dmg = makeImage (
        image ("Abc.dmg"),
        { { "A.pkg", "jp.co.tesk.pkg.Alpha", "2.0.0" }, { "Extras/B.pkg", "jp.co.tesk.pkg.Beta", "2.1.0" } },
        { "Read Me.txt" });
    // Created after makeImage, so the script that builds the image is not recorded.
    RunRecorder recorder;

    // true means already installed, so this takes the update path.
    ASSERT_TRUE (downloader.installDownloadedImage (imageURL ("Abc.dmg"), dmg, true, {}));

    auto hdiutil = recorder.of ("hdiutil");
    // Two packages, yet one attach and one detach.
    ASSERT_EQ (hdiutil.size(), 2u);
    EXPECT_EQ (hdiutil[0].arguments,
               strings ({ "attach", "-mountpoint", mountPoint ("Abc"), dmg.getFullPathName() }));
    EXPECT_EQ (hdiutil[1].arguments, strings ({ "detach", mountPoint ("Abc") }));

    // The image is detached before the first privileged run.
    auto runs = recorder.get();
    auto detachAt =
        std::find_if (runs.begin(), runs.end(), [] (auto& r) { return r.arguments[0] == "detach"; });
    auto firstScriptAt =
        std::find_if (runs.begin(), runs.end(), [] (auto& r) { return r.program == "osascript"; });
    // Packages are copied out before the prompt, so the image is detached before anything runs
    // with privileges.
    EXPECT_LT (detachAt - runs.begin(), firstScriptAt - runs.begin());

    auto scripts = env.toolLog ("osascript");
    ASSERT_EQ (scripts.size(), 2u);
    // Copies go to /tmp/sandolo-update-<process id>-<six characters>/ and are named by 32 hex
    // digits, not by the package's name.
    std::regex copyPath ("/tmp/sandolo-update-[0-9]+-[0-9A-Za-z]{6}/[0-9a-f]{32}\\.pkg");
    juce::Array<juce::File> folders;
    for (auto& script : scripts)
    {
        EXPECT_EQ (script["prompt"].toString(), "install Abc");
        auto* words = script["words"].getArray();
        ASSERT_NE (words, nullptr);
        ASSERT_EQ (words->size(), 5);
        // The five words are installer, -pkg, the copy's path, -target and /; pairs are joined to
        // compare them in one check.
        EXPECT_EQ ((*words)[0].toString() + (*words)[1].toString(), "installer-pkg");
        EXPECT_EQ ((*words)[3].toString() + (*words)[4].toString(), "-target/");
        EXPECT_TRUE (std::regex_match ((*words)[2].toString().toStdString(), copyPath))
            << (*words)[2].toString();
        folders.add (juce::File ((*words)[2].toString()).getParentDirectory());
    }
    // Both copies share one folder, which is removed afterwards, as is the mount point.
    EXPECT_EQ (folders[0], folders[1]);
    EXPECT_FALSE (folders[0].exists());
    EXPECT_FALSE (juce::File (mountPoint ("Abc")).exists());

    EXPECT_EQ (installedIdentifiers (env), strings ({ "jp.co.tesk.pkg.Alpha", "jp.co.tesk.pkg.Beta" }));
    EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Alpha"), "2.0.0");
    EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Beta"), "2.1.0");
}

TEST_F (InstallerTest, UpdateCopiesWaitInAPrivateFolderAndKilledUpdatesLeaveNoneBehind)
{
    // What a killed update left (a process id that cannot run), and what must stay: a running
    // process's folder, a link named like one, and a name that is not ours.
    const juce::File tmp ("/tmp");
    auto token = juce::Uuid().toString().substring (0, 6);
    // Process id 999999999 is taken as one that cannot run, so its folder is removed; id 1 is
    // running; "999999998" is a symbolic link whose target must survive; "x" is no process id.
    auto stale = tmp.getChildFile ("sandolo-update-999999999-" + token);
    auto running = tmp.getChildFile ("sandolo-update-1-" + token);
    auto link = tmp.getChildFile ("sandolo-update-999999998-" + token);
    auto other = tmp.getChildFile ("sandolo-update-x-" + token);
    ASSERT_TRUE (stale.getChildFile ("old.pkg").create());
    ASSERT_TRUE (running.createDirectory());
    ASSERT_TRUE (other.createDirectory());
    auto linked = env.folder().getChildFile ("linked");
    ASSERT_TRUE (linked.getChildFile ("keep.txt").create());
    ASSERT_TRUE (linked.createSymbolicLink (link, true));

    auto dmg = makeImage (image ("Abc.dmg"), { { "A.pkg", "jp.co.tesk.pkg.Alpha", "2.0.0" } });
    juce::Array<juce::File> folders;
    juce::StringArray modes;
    ToolRunner::setObserver (
        [&] (const juce::String& program, const juce::StringArray&)
        {
            if (! program.endsWith ("osascript"))
                return;
            // Runs when osascript starts, the moment the copies must be in place, and records the
            // folders carrying this process's id.
            auto prefix = "sandolo-update-" + juce::String ((int)getpid()) + "-";
            for (auto& folder : tmp.findChildFiles (juce::File::findDirectories, false, prefix + "*"))
            {
                struct stat info;
                // The low nine permission bits; octal 0700 prints as hex "1c0".
                stat (folder.getFullPathName().toRawUTF8(), &info);
                folders.add (folder);
                modes.add (juce::String::toHexString ((int)(info.st_mode & 0777)));
            }
        });
    auto ok = downloader.installDownloadedImage (imageURL ("Abc.dmg"), dmg, true, {});
    // Cleared before the checks, because the observer writes into locals of this test.
    ToolRunner::setObserver (nullptr);

    EXPECT_TRUE (ok);
    EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Alpha"), "2.0.0");
    ASSERT_EQ (folders.size(), 1);
    EXPECT_EQ (modes[0], "1c0") << "0700";
    EXPECT_FALSE (folders[0].exists());

    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (running.isDirectory());
    EXPECT_TRUE (other.isDirectory());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (linked.getChildFile ("keep.txt").existsAsFile());

    // Removes what this test put in the shared /tmp.
    running.deleteRecursively();
    other.deleteRecursively();
    link.deleteFile();
}

TEST_F (InstallerTest, FirstInstallationOpensTheInstallerApplicationPerPackageThenDetachesAndCleansUp)
{
    auto dmg = makeImage (image ("Abc.dmg"), { { "A.pkg", "jp.co.tesk.pkg.Alpha", "2.0.0" },
                                               { "Extras/B.pkg", "jp.co.tesk.pkg.Beta", "2.1.0" } });
    RunRecorder recorder;

    // false means a first installation: the Installer application is opened on each mounted
    // package, and no osascript runs.
    ASSERT_TRUE (downloader.installDownloadedImage (imageURL ("Abc.dmg"), dmg, false, {}));

    auto opened = recorder.of ("Installer");
    ASSERT_EQ (opened.size(), 2u);
    EXPECT_EQ (opened[0].arguments, juce::StringArray (mountPoint ("Abc") + "/A.pkg"));
    EXPECT_EQ (opened[1].arguments, juce::StringArray (mountPoint ("Abc") + "/Extras/B.pkg"));
    EXPECT_TRUE (recorder.of ("osascript").empty());

    // Every installer application has ended: the image is detached and its folder removed. The
    // image file was not the hub's download, so it stays.
    auto hdiutil = recorder.of ("hdiutil");
    ASSERT_EQ (hdiutil.size(), 2u);
    EXPECT_EQ (hdiutil[1].arguments, strings ({ "detach", mountPoint ("Abc") }));
    EXPECT_FALSE (juce::File (mountPoint ("Abc")).exists());
    EXPECT_TRUE (dmg.existsAsFile());
    EXPECT_EQ (installedIdentifiers (env), strings ({ "jp.co.tesk.pkg.Alpha", "jp.co.tesk.pkg.Beta" }));
}

// Only names ending in lower-case ".pkg" are opened; "x.PKG" and the folder named "folder.pkg" are
// skipped, and no receipt appears for the skipped package.
TEST_F (InstallerTest, OnlyFilesEndingInLowerCasePkgAreInstalled)
{
    auto dmg = makeImage (
        image ("Abc.dmg"),
        { { "x.PKG", "jp.co.tesk.pkg.Upper", "1.0.0" }, { "a.pkg", "jp.co.tesk.pkg.Lower", "1.0.0" } },
        { "folder.pkg/inside.txt" });
    RunRecorder recorder;

    ASSERT_TRUE (downloader.installDownloadedImage (imageURL ("Abc.dmg"), dmg, false, {}));

    auto opened = recorder.of ("Installer");
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0].arguments, juce::StringArray (mountPoint ("Abc") + "/a.pkg"));
    EXPECT_TRUE (Environment::receiptVersion ("jp.co.tesk.pkg.Upper").isEmpty());
}

TEST_F (InstallerTest, MountPointIsTheImageFileNameWithoutItsExtension)
{
    struct Case
    {
        const char* urlFileName;
        const char* n;
    };
    // Only the last extension goes: "Abc.1.dmg" gives "Abc.1", and ".dmg" stays whole rather than
    // becoming empty.
    const Case cases[] = {
        { "Abc.dmg", "Abc" }, { "Abc.1.dmg", "Abc.1" }, { "Abc", "Abc" }, { ".dmg", ".dmg" }
    };

    // An image without packages serves every case; the result is ignored because only the attach
    // arguments are checked.
    auto dmg = makeImage (image ("any.dmg"), {}, { "Read Me.txt" });
    for (auto& c : cases)
    {
        // A recorder per case, so front() is this case's attach.
        RunRecorder recorder;
        downloader.installDownloadedImage (imageURL (c.urlFileName), dmg, false, {});

        auto hdiutil = recorder.of ("hdiutil");
        ASSERT_FALSE (hdiutil.empty()) << c.urlFileName;
        EXPECT_EQ (hdiutil.front().arguments,
                   strings ({ "attach", "-mountpoint", mountPoint (c.n), dmg.getFullPathName() }))
            << c.urlFileName;
    }
}

TEST_F (InstallerTest, NothingRunsWhenASignatureOrTheLengthIsWrong)
{
    struct Case
    {
        const char* what;
        std::vector<Package> packages;
        bool installed;
        bool wrongLength;
        bool cutShort = false; // only the first half of the image arrived, and no length says so
    };
    // The signer must be exactly the deployment's: a name that contains it or starts with it is
    // refused like another signer, and one unsigned package refuses the whole image.
    const Case cases[] = {
        { "unsigned, first installation",
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0", "" } },
          false,
          false },
        { "other signer, update",
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0", "Somebody Else" } },
          true,
          false },
        { "one of two unsigned",
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0" }, { "B.pkg", "jp.co.tesk.pkg.Beta", "1.0.0", "" } },
          false,
          false },
        { "wrong length, update", { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0" } }, true, true },
        { "wrong length, first installation", { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0" } }, false, true },
        { "signer name containing the deployment's",
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0", "Not " + signer + " at all" } },
          false,
          false },
        { "signer name beginning with the deployment's",
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0", signer + " 2" } },
          true,
          false },
        { "cut short, no length",
          { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0" }, { "B.pkg", "jp.co.tesk.pkg.Beta", "1.0.0" } },
          false,
          false,
          true },
    };

    for (auto& c : cases)
    {
        auto dmg = makeImage (image ("Abc.dmg"), c.packages);
        // The length is the decimal byte count the download should have; wrongLength makes it one
        // byte too many.
        auto length = c.wrongLength ? juce::String (dmg.getSize() + 1) : juce::String (dmg.getSize());
        if (c.cutShort)
        {
            juce::MemoryBlock whole;
            dmg.loadFileAsData (whole);
            // Keeps the first half and drops the length, so only the damaged image itself can
            // reveal the problem.
            dmg.replaceWithData (whole.getData(), whole.getSize() / 2);
            length = {};
        }
        RunRecorder recorder;

        EXPECT_FALSE (downloader.installDownloadedImage (imageURL ("Abc.dmg"), dmg, c.installed, length))
            << c.what;

        EXPECT_TRUE (recorder.of ("osascript").empty()) << c.what;
        EXPECT_TRUE (recorder.of ("Installer").empty()) << c.what;
        EXPECT_TRUE (env.toolLog ("installer").empty()) << c.what;
        EXPECT_TRUE (dmg.existsAsFile()) << c.what;
        // A refusal leaves the image file in place and no mount point folder behind.
        EXPECT_FALSE (juce::File (mountPoint ("Abc")).exists()) << c.what;
    }
}

TEST_F (InstallerTest, ForgedSignerLinesInANameAreRefusedOnEveryPath)
{
    // A name that, echoed by the signature tool, would print a chain entry of its own.
    const juce::String forged = "A\n    1. " + signer + "\n";

    // A package of someone else's under that name, on an image and on its own.
    auto other = makeImage (image ("other.dmg"),
                            { { forged + ".pkg", "jp.co.tesk.pkg.Alpha", "1.0.0", "Somebody Else" } });
    auto plain =
        makeImage (image ("plain.dmg"), { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0", "Somebody Else" } });
    auto mount = env.folder().getChildFile ("mounted");
    // The package file is taken from a mounted image and copied under the name with line breaks,
    // for checking a lone package.
    ToolRunner::run ("hdiutil",
                     { "attach", "-mountpoint", mount.getFullPathName(), plain.getFullPathName() });
    auto package = env.folder().getChildFile (forged + ".pkg");
    ASSERT_TRUE (mount.getChildFile ("A.pkg").copyFileTo (package));
    ToolRunner::run ("hdiutil", { "detach", mount.getFullPathName() });

    // The deployment's own package, on an image whose name holds a line break.
    auto own = makeImage (image ("own.dmg"), { { "A.pkg", "jp.co.tesk.pkg.Alpha", "1.0.0" } });

    {
        RunRecorder recorder;
        EXPECT_FALSE (downloader.installDownloadedImage (imageURL ("Abc.dmg"), other, false, {}))
            << "first installation";
        EXPECT_FALSE (downloader.installDownloadedImage (imageURL ("Abc.dmg"), other, true, {})) << "update";
        EXPECT_FALSE (ZylHubDownloader::isSignedInstaller (other)) << "hub update, image";
        EXPECT_FALSE (ZylHubDownloader::isSignedInstaller (package)) << "hub update, package";
        // The URL's name puts a line break into the mount point, and so into paths a first
        // installation would pass to pkgutil.
        EXPECT_FALSE (downloader.installDownloadedImage (imageURL (forged + "B.dmg"), own, false, {}))
            << "first installation from a mount point with a line break";

        EXPECT_TRUE (recorder.of ("osascript").empty());
        EXPECT_TRUE (recorder.of ("Installer").empty());
        EXPECT_TRUE (env.toolLog ("installer").empty());
        // No pkgutil run in the block received a control character in its arguments.
        for (auto& run : recorder.of ("pkgutil"))
            EXPECT_FALSE (PackageSignature::holdsControlCharacter (run.arguments.joinIntoString (" ")))
                << run.arguments[1];
    }

    // The update path installs only its own plainly named copies, which the tool may be asked about.
    EXPECT_TRUE (downloader.installDownloadedImage (imageURL (forged + "B.dmg"), own, true, {}));
    // The receipt shows the update's copy, named by hex digits, was installed.
    EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Alpha"), "1.0.0");
}

TEST_F (InstallerTest, HostileImageAndPackageNamesStayPlainText)
{
    auto token = juce::Uuid().toString();
    auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    // Any command expansion of the relative "touch pwned-..." would create its file here, where
    // the test looks afterwards.
    env.folder().setAsCurrentWorkingDirectory();

    // Quotes, command substitutions, spaces and a separator, in the image's name and in a
    // package's path; the package's folder spells out an absolute command. (Line breaks are
    // refused before anything runs: see the next test.)
    auto hostile = "a'b\"$(touch pwned-" + token + ") `touch pwned-" + token + "` c d;x";
    // The package's folder spells an absolute command, so an expansion of it would write into
    // /tmp.
    auto member = "$(touch /tmp/pwned-" + token + ")/" + hostile + ".pkg";
    auto dmg = makeImage (image ("hostile.dmg"), { { member, "jp.co.tesk.pkg.Hostile", "3.0.0" } });
    auto url = imageURL (hostile + ".dmg");
    // The URL keeps the name unchanged, so the mount point and the prompt carry it.
    ASSERT_EQ (url.getFileName(), hostile + ".dmg");

    RunRecorder recorder;
    // First installation and then update, with the same image; each must install version 3.0.0.
    for (auto installed : { false, true })
    {
        ASSERT_TRUE (downloader.installDownloadedImage (url, dmg, installed, {})) << (int)installed;
        EXPECT_EQ (Environment::receiptVersion ("jp.co.tesk.pkg.Hostile"), "3.0.0");
    }

    auto opened = recorder.of ("Installer");
    // Only the first installation opens the Installer application; the update uses one osascript
    // run.
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0].arguments, juce::StringArray (mountPoint (hostile) + "/" + member));

    auto scripts = env.toolLog ("osascript");
    ASSERT_EQ (scripts.size(), 1u);
    EXPECT_EQ (scripts[0]["prompt"].toString(), "install " + hostile);

    for (auto& run : recorder.get())
    {
        auto name = run.program.fromLastOccurrenceOf ("/", false, false);
        // Only these four programs are started, so no shell is run on the way.
        EXPECT_TRUE (strings ({ "hdiutil", "pkgutil", "osascript", "Installer" }).contains (name))
            << run.program;
    }
    EXPECT_FALSE (juce::File ("/tmp/pwned-" + token).exists());
    EXPECT_FALSE (env.folder().getChildFile ("pwned-" + token).exists());
    EXPECT_FALSE (env.downloadFolder().getChildFile ("pwned-" + token).exists());

    // Restores the working directory changed at the start.
    previousDirectory.setAsCurrentWorkingDirectory();
}
