/*
 * Exercises package removal end to end: each test builds a sandbox of files and receipts, looks up
 * an installed-package record, removes it through an authorised CAuth, and checks both the
 * privileged runs that were recorded and what is left on disk. The order is fixed: the sandbox and
 * its receipts come first, then the query, then a CAuth whose construction runs a pre-authorising
 * echo, then remove. Recorders capture runs only while they are alive. HelperConnection skips
 * CAuth and speaks the helper's request/reply protocol over a socket, so the helper's own refusals
 * can be checked one request at a time.
 */
#include "ArgumentVector.h"
#include "CAuth.h"
#include "InstalledPackageCreator.h"
#include "InstalledPackageDatabase.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include "HelperProtocol.h"

#include <csignal>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so the spawned helper inherits this process's current environment,
// including variables the tests set through ScopedEnv.
extern char** environ;

using namespace PackageTestSupport;

namespace
{
    // Recorded runs are compared by exact path string, so these must match the paths removal
    // actually asks the helper to run.
    const juce::String rmTool ("/bin/rm"), lsTool ("/bin/ls"), rmdirTool ("/bin/rmdir"),
        echoTool ("/bin/echo");

    /** A successful privileged run of `tool` with the given arguments. */
    template <typename... Arguments>
    ToolRun ran (const juce::String& tool, Arguments&&... arguments)
    {
        // The fold expression converts each argument to juce::String and adds them in call order;
        // the 0 is the exit status every expected run is given.
        juce::StringArray list;
        (list.add (juce::String (arguments)), ...);
        return { tool, list, 0 };
    }

    // For argument lists built at run time, such as the batches of paths in a single rm.
    ToolRun ranWithList (const juce::String& tool, const juce::StringArray& arguments)
    {
        return { tool, arguments, 0 };
    }

    /** The sandbox: the privileged helper beside the test executable, run as the current user,
        removing below the sandbox's root. */
    struct RemovalSandbox : ReceiptSandbox
    {
        // A member, so direct mode is set before any CAuth the test creates and is restored when
        // the sandbox is destroyed.
        TestSupport::ScopedEnv helperMode{ "SANDOLO_PRIVILEGED_HELPER_MODE", "direct" };

        // The run removal makes to drop the receipt with this id, as the expected sequences list
        // it.
        ToolRun forget (const juce::String& id) const { return ran (receiptTool, "--forget", id); }

        /** Writes a receipt the way the receipt tool keeps it, with paths as raw bytes: unlike the
            tool's registering command, this lets a path hold a line feed or a NUL. */
        void writeRawReceipt (const juce::String& id, const std::vector<std::string>& files) const
        {
            // Assembled by hand rather than through a JSON writer so that any byte, not just valid
            // text, can be stored as a path.
            std::string json = "{\"package-id\": \"" + id.toStdString() +
                               "\", \"version\": \"1.0\", \"volume\": \"" + volume().toStdString() +
                               "\", \"files\": [";
            for (size_t i = 0; i < files.size(); ++i)
            {
                json += i == 0 ? "\"" : ", \"";
                for (auto c : files[i])
                {
                    if (c == '"' || c == '\\')
                        json += std::string ("\\") + c;
                    else if ((unsigned char)c < 0x20)
                        json += juce::String::formatted ("\\u%04x", (int)c).toStdString();
                    else
                        json += c;
                }
                json += "\"";
            }
            json += "]}";
            // The receipt file is named after the escaped id plus ".json" and is replaced whole,
            // so writing the same id twice leaves only the second list.
            receipts.createDirectory();
            receipts.getChildFile (juce::URL::addEscapeChars (id, true) + ".json")
                .replaceWithData (json.data(), json.size());
        }
    };

    // The name can be a full package id or a short installer name; both forms are used below.
    std::unique_ptr<InstalledPackageBase> query (const juce::String& name)
    {
        return InstalledPackageCreator::create (name.toStdString());
    }

    // The ArgumentVector is a named local so the argv it hands to Execute stays valid for the
    // whole call.
    int execute (CAuth& auth, const juce::String& tool, const juce::StringArray& arguments)
    {
        ArgumentVector argv (arguments);
        return auth.Execute (tool.toRawUTF8(), argv.get());
    }

    /** The privileged helper beside the test executable, started and talked to directly over
        its pipe protocol, as any process of the user could. */
    class HelperConnection
    {
    public:
        /** Starts the helper, or the given command that runs it. */
        explicit HelperConnection (std::vector<std::string> command = { helperPath() })
        {
            // A single bidirectional socket serves as both the child's stdin and stdout.
            // SOCK_CLOEXEC keeps the parent's end out of the child, and the dup2 copies onto 0 and
            // 1 do not carry the flag over. If the socketpair fails, fd and pid stay -1 and every
            // send returns -1.
            int sockets[2];
            if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
                return;

            // argv points into the strings of the by-value command, which outlives the spawn call
            // that uses it.
            std::vector<char*> argv;
            for (auto& word : command)
                argv.push_back (word.data());
            argv.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, sockets[1], 0);
            posix_spawn_file_actions_adddup2 (&actions, sockets[1], 1);
            // posix_spawnp searches PATH, so a command such as "unshare" needs no full path. A
            // failed spawn leaves pid at -1, but fd is still set below.
            if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
                pid = -1;
            posix_spawn_file_actions_destroy (&actions);
            // With the child's end closed here, the helper's own socket holds the only copy of it,
            // so closing the parent's end in closeAndWait is what lets the helper see end of
            // input.
            close (sockets[1]);
            fd = sockets[0];
        }

        ~HelperConnection() { closeAndWait(); }

        /** The helper beside the test executable. */
        static std::string helperPath()
        {
            // Reading /proc/self/exe finds the running test binary on Linux; the helper must be
            // built next to it.
            return juce::File ("/proc/self/exe")
                .getLinkedTarget()
                .getSiblingFile ("sandolo-privileged-helper")
                .getFullPathName()
                .toStdString();
        }

        /** Sends one request and returns the reply's status (or -1 when the helper is gone). */
        int32_t send (const std::vector<std::string>& request)
        {
            // lastExitStatus is reset first so that a failed exchange never leaves the previous
            // request's value behind.
            int32_t status = -1;
            lastExitStatus = -1;
            if (! HelperProtocol::writeRequest (fd, request) ||
                ! HelperProtocol::readReply (fd, status, lastExitStatus))
                return -1;
            return status;
        }

        /** The exit status of the last request's run (0 when it did all it was asked). */
        int32_t lastExitStatus = -1;

        /** Closes the client's end; true when the helper then ended by itself within 5 s. */
        bool closeAndWait()
        {
            // Closing the socket is the signal for the helper to end.
            if (fd >= 0)
                close (fd);
            fd = -1;
            // Polls without blocking, 500 times 10 ms, so about 5 s at most. A helper still
            // running after that is killed and reaped, which counts as a failure.
            for (int i = 0; pid > 0 && i < 500; ++i)
            {
                int status = 0;
                if (waitpid (pid, &status, WNOHANG) == pid)
                    pid = -1;
                else
                    juce::Thread::sleep (10);
            }
            if (pid > 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
                pid = -1;
                return false;
            }
            return true;
        }

    private:
        // Set to -1 once the child has been reaped, so a second closeAndWait neither waits nor
        // kills.
        pid_t pid = -1;
        // The parent's end of the socket pair; -1 when closed or never opened.
        int fd = -1;
    };

    /** The runs of one remove, without the pre-authorising echo. */
    std::vector<ToolRun> removeWith (InstalledPackageBase& record)
    {
        // The recorder must exist before the CAuth, because constructing CAuth already runs the
        // pre-authorising echo, and that run has to be captured to be checked and stripped.
        PrivilegedRunRecorder recorder;
        CAuth auth;
        EXPECT_TRUE (auth.mAuthorized);
        record.remove (&auth);

        auto runs = recorder.runs;
        EXPECT_FALSE (runs.empty());
        if (! runs.empty())
        {
            // The first run must be a bare echo that succeeded; only the runs after it are
            // returned to the caller.
            EXPECT_EQ (runs.front(), ran (echoTool));
            runs.erase (runs.begin());
        }
        return runs;
    }
} // namespace

// Lists 121 files but creates only 120, leaving out f060. The 120 that exist are removed by rm in
// runs of 50, 50 and 20. The now-empty folder is then checked with ls and removed with rmdir,
// followed by the legacy receipt bundle and the receipt itself. The unlisted parent TESK stays.
TEST (Removal, RemovesExistingFilesInBatchesOfFifty)
{
    RemovalSandbox sandbox;
    const juce::String folder ("Library/Application Support/TESK/Batch");
    juce::StringArray listed, removed;
    for (int i = 0; i < 121; ++i)
    {
        // Padding to three digits ("f007") makes the names sort in the same order as their
        // numbers.
        auto relative = folder + "/f" + juce::String (i).paddedLeft ('0', 3);
        listed.add (relative);
        if (i == 60)
            continue; // listed by the receipt, but already gone
        sandbox.makeFile (relative);
        removed.add (sandbox.volume() + relative);
    }
    listed.add (folder);
    sandbox.registerReceipt ("com.tesk.pkg.Batch", "1.0", listed);

    auto record = query ("com.tesk.pkg.Batch");
    auto runs = removeWith (*record);

    juce::StringArray first, second, third;
    // removed holds 120 paths: indices 0 to 49, 50 to 99, and 100 to 119.
    first.addArray (removed, 0, 50);
    second.addArray (removed, 50, 50);
    third.addArray (removed, 100, 20);
    auto dir = sandbox.volume() + folder;
    EXPECT_EQ (runs,
               (std::vector<ToolRun>{ ranWithList (rmTool, first), ranWithList (rmTool, second),
                                      ranWithList (rmTool, third), ran (lsTool, dir), ran (rmdirTool, dir),
                                      ran (rmTool, "-rf", "/Library/Receipts/com.tesk.pkg.Batch.pkg"),
                                      sandbox.forget ("com.tesk.pkg.Batch") }));
    EXPECT_FALSE (juce::File (dir).exists());
    EXPECT_TRUE (sandbox.root.getChildFile ("Library/Application Support/TESK").isDirectory());
    EXPECT_FALSE (sandbox.hasReceipt ("com.tesk.pkg.Batch"));
}

// Folders are handled children first, the reverse of the receipt's order, and each one is read
// with ls first. A folder holding only Finder metadata (.DS_Store, Icon\r) loses it and is then
// removed with rmdir. Shared loses its .DS_Store but keeps notes.txt and stays. Keeps, which holds
// an unlisted subfolder, gets only the ls and keeps its .DS_Store.
TEST (Removal, RemovesOnlyDirectoriesThatEndUpEmpty)
{
    RemovalSandbox sandbox;
    const juce::String base ("Library/Application Support/TESK/");
    sandbox.makeFile (base + "OnlyMeta/.DS_Store");
    sandbox.makeFile (base + "OnlyIcon/Icon\r");
    sandbox.makeFile (base + "Shared/.DS_Store");
    auto userFile = sandbox.makeFile (base + "Shared/notes.txt");
    sandbox.makeDirectory (base + "Parent/Child");
    sandbox.makeFile (base + "Keeps/.DS_Store");
    auto unlisted = sandbox.makeFile (base + "Keeps/Sub/kept.txt");

    // The parent comes before its child, as receipts list them.
    const char* listedOrder[] = { "OnlyMeta", "OnlyIcon", "Shared", "Parent", "Parent/Child", "Keeps" };
    juce::StringArray listed;
    for (auto* name : listedOrder)
        listed.add (base + name);
    sandbox.registerReceipt ("com.tesk.pkg.Dirs", "1.0", listed);

    auto record = query ("com.tesk.pkg.Dirs");
    auto runs = removeWith (*record);

    // Absolute path of a folder below base, as the runs name it.
    auto path = [&] (const juce::String& relative) { return sandbox.volume() + base + relative; };
    EXPECT_EQ (runs, (std::vector<ToolRun>{
                         ran (lsTool, path ("Keeps")),
                         ran (lsTool, path ("Parent/Child")),
                         ran (rmdirTool, path ("Parent/Child")),
                         ran (lsTool, path ("Parent")),
                         ran (rmdirTool, path ("Parent")),
                         ran (lsTool, path ("Shared")),
                         ran (rmTool, "-r", path ("Shared/.DS_Store")),
                         ran (lsTool, path ("OnlyIcon")),
                         ran (rmTool, "-r", path ("OnlyIcon/Icon\r")),
                         ran (rmdirTool, path ("OnlyIcon")),
                         ran (lsTool, path ("OnlyMeta")),
                         ran (rmTool, "-r", path ("OnlyMeta/.DS_Store")),
                         ran (rmdirTool, path ("OnlyMeta")),
                         ran (rmTool, "-rf", "/Library/Receipts/com.tesk.pkg.Dirs.pkg"),
                         sandbox.forget ("com.tesk.pkg.Dirs"),
                     }));

    // Parent went as well, because removing Child first left it empty.
    for (auto* gone : { "OnlyMeta", "OnlyIcon", "Parent", "Shared/.DS_Store" })
        EXPECT_FALSE (juce::File (path (gone)).exists()) << gone;
    EXPECT_TRUE (userFile.existsAsFile());
    EXPECT_TRUE (unlisted.existsAsFile());
    EXPECT_TRUE (juce::File (path ("Keeps/.DS_Store")).existsAsFile());
}

// The short name "My Synth" finds the receipt registered under the jp.co.tesk.package id. Removal
// then deletes the file and the legacy bundle named after the short name, and runs forget for
// three candidate ids, including ones that were never registered.
TEST (Removal, ShortInstallerNameForgetsEveryCandidate)
{
    RemovalSandbox sandbox;
    auto file = sandbox.makeFile ("Library/Audio/Plug-Ins/VST3/My Synth.vst3");
    sandbox.registerReceipt ("jp.co.tesk.package.My Synth", "1.0",
                             { "Library/Audio/Plug-Ins/VST3/My Synth.vst3" });

    auto record = query ("My Synth");
    // ASSERT rather than EXPECT, so a missing record stops the test before the record is used.
    ASSERT_TRUE (record->mInstalled);

    // stderr is captured only around the removal, so the empty-output check covers nothing else.
    testing::internal::CaptureStderr();
    auto runs = removeWith (*record);
    auto errorOutput = testing::internal::GetCapturedStderr();

    EXPECT_EQ (runs, (std::vector<ToolRun>{ ran (rmTool, file.getFullPathName()),
                                            ran (rmTool, "-rf", "/Library/Receipts/My Synth.pkg"),
                                            sandbox.forget ("jp.co.tesk.pkg.My Synth"),
                                            sandbox.forget ("jp.co.tesk.package.My Synth"),
                                            sandbox.forget ("jp.co.tesk.mysynth") }));
    // The receipt tool's statuses are diagnostics (the debug log), not errors.
    EXPECT_EQ (errorOutput, "");
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (sandbox.hasReceipt ("jp.co.tesk.package.My Synth"));
}

// Querying "Duo" matches both of the product's receipts, so the engine that both list is removed
// too. Other's file and receipt, which match a different name, are left alone.
TEST (Removal, AProductUnderTwoOfItsOwnReceiptsLosesTheFilesOfBoth)
{
    // Two of the product's own identifiers, each with files of its own, and one file both list.
    RemovalSandbox sandbox;
    const juce::String plugin ("Library/Audio/Plug-Ins/VST3/Duo.vst3"),
        engine ("Library/Audio/Plug-Ins/VST3/Duo Engine.vst3"),
        presets ("Library/Application Support/TESK/Duo");
    for (auto& file : { plugin, engine, presets + "/a.preset" })
        sandbox.makeFile (file);
    auto other = sandbox.makeFile ("Library/Audio/Plug-Ins/VST3/Other.vst3");
    sandbox.registerReceipt ("jp.co.tesk.pkg.Duo", "1.0", { plugin, engine });
    sandbox.registerReceipt ("jp.co.tesk.package.Duo", "1.0", { engine, presets, presets + "/a.preset" });
    sandbox.registerReceipt ("jp.co.tesk.pkg.Other", "1.0", { "Library/Audio/Plug-Ins/VST3/Other.vst3" });

    auto record = query ("Duo");
    ASSERT_TRUE (record->mInstalled);
    {
        // The CAuth is scoped so that it is destroyed before the files are checked.
        CAuth auth;
        ASSERT_TRUE (auth.mAuthorized);
        record->remove (&auth);
    }

    for (auto& gone : { plugin, engine, presets })
        EXPECT_FALSE (sandbox.root.getChildFile (gone).exists()) << gone;
    EXPECT_FALSE (sandbox.hasReceipt ("jp.co.tesk.pkg.Duo"));
    EXPECT_FALSE (sandbox.hasReceipt ("jp.co.tesk.package.Duo"));
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_TRUE (sandbox.hasReceipt ("jp.co.tesk.pkg.Other"));
}

// ToolRunRecorder captures calls to the receipt tool. With seven unrelated receipts present, the
// expected questions are one --files for the package and one --file-info per own path. The
// uppercase copy of the shared path in another receipt still counts as a match, so the engine
// stays while the package's own plug-in goes.
TEST (Removal, AsksTheReceiptToolAboutThePackagesOwnPathsOnly)
{
    // However many receipts the machine holds, the shared-file check asks about each of the
    // package's own paths and reads no other receipt; a path another receipt lists, in any letter
    // case, stays.
    RemovalSandbox sandbox;
    const juce::String own ("Library/Audio/Plug-Ins/VST3/Solo.vst3"),
        shared ("Library/Application Support/TESK/Shared Engine.bin");
    sandbox.makeFile (own);
    auto engine = sandbox.makeFile (shared);
    sandbox.registerReceipt ("jp.co.tesk.pkg.Solo", "1.0", { own, shared });
    for (int i = 0; i < 6; ++i)
        sandbox.registerReceipt ("com.example-maker" + juce::String (i) + ".pkg.Other", "1.0",
                                 { "Library/Other " + juce::String (i) + ".bin" });
    sandbox.registerReceipt ("com.example-maker9.pkg.Engine", "1.0", { shared.toUpperCase() });

    auto record = query ("jp.co.tesk.pkg.Solo");
    ASSERT_TRUE (record->mInstalled);
    ToolRunRecorder tools;
    {
        CAuth auth;
        ASSERT_TRUE (auth.mAuthorized);
        record->remove (&auth);
    }

    std::vector<ToolRun> asked;
    // The receipt is read again after the removal (--pkgs=, --pkg-info) to record what it did.
    for (auto& run : tools.runs)
        if (run.arguments[0] != "--pkg-info" && ! run.arguments[0].startsWith ("--pkgs="))
            asked.push_back (run);
    EXPECT_EQ (asked, (std::vector<ToolRun>{
                          { sandbox.receiptTool, { "--files", "jp.co.tesk.pkg.Solo" }, 0 },
                          { sandbox.receiptTool, { "--file-info", sandbox.volume() + own }, 0 },
                          { sandbox.receiptTool, { "--file-info", sandbox.volume() + shared }, 0 } }));
    EXPECT_FALSE (sandbox.root.getChildFile (own).exists());
    EXPECT_TRUE (engine.existsAsFile());
    EXPECT_FALSE (sandbox.hasReceipt ("jp.co.tesk.pkg.Solo"));
}

TEST (Removal, APathTheReceiptToolGivesNoAnswerForStays)
{
    // An answer that does not name the package's own receipt (the tool failed, or read another
    // database) says nothing about who else lists the path.
    RemovalSandbox sandbox;
    auto kept = sandbox.makeFile ("Library/P/kept.txt"), gone = sandbox.makeFile ("Library/P/gone.txt");
    sandbox.registerReceipt ("jp.co.tesk.pkg.P", "1.0", { "Library/P/kept.txt", "Library/P/gone.txt" });

    auto tool = sandbox.tmp / "pkgutil";
    tool.replaceWithText ("#!/bin/sh\n"
                          "if [ \"$1\" = --file-info ]; then\n"
                          "    case \"$2\" in *kept.txt) echo 'volume: /'; exit 1 ;; esac\n"
                          "fi\n"
                          "exec '" +
                              sandbox.receiptTool + "' \"$@\"\n",
                          false, false, nullptr);
    ASSERT_TRUE (tool.setExecutePermission (true));
    TestSupport::ScopedEnv answers ("SANDOLO_PKGUTIL_PATH", tool.getFullPathName());

    auto record = query ("jp.co.tesk.pkg.P");
    ASSERT_TRUE (record->mInstalled);
    {
        CAuth auth;
        ASSERT_TRUE (auth.mAuthorized);
        record->remove (&auth);
    }
    // An answer that neither succeeds nor names the package makes removal keep the file, while the
    // other listed file is removed as usual.
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_FALSE (gone.exists());
}

// Three ways authorisation can fail: a pkexec that exits 126, a pkexec that exits 127, and a
// direct-mode helper path that does not exist. In each case CAuth must report that it is not
// authorised, exactly two runs must be recorded (the failed echo, then the rm with
// statusNotAuthorized), and the victim file must survive.
TEST (Removal, RefusedPromptRunsNothingButThePreAuthorisation)
{
    TestSupport::TemporaryDir tmp;
    auto victim = tmp / "victim.txt";
    victim.replaceWithText ("keep", false, false, nullptr);
    auto asked = tmp / "asked";

    // A pkexec whose password dialog is dismissed (126) or that finds no agent (127), and a
    // helper that is not there at all.
    auto fakePkexec = [&] (int status)
    {
        // Each fake pkexec touches the asked marker and then exits with the given status, so the
        // test can tell whether it was started.
        auto script = tmp / ("pkexec" + juce::String (status));
        script.replaceWithText ("#!/bin/sh\ntouch '" + asked.getFullPathName() + "'\nexit " +
                                    juce::String (status) + "\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        return script.getFullPathName();
    };
    struct Case
    {
        juce::String pkexec, helper, mode;
    };
    const Case cases[] = {
        { fakePkexec (126), {}, "pkexec" },
        { fakePkexec (127), {}, "pkexec" },
        { {}, (tmp / "no-such-helper").getFullPathName(), "direct" },
    };

    for (auto& c : cases)
    {
        // Exactly one of the two paths is non-empty in each case, so the trace names the case.
        SCOPED_TRACE ((c.pkexec + c.helper).toStdString());
        TestSupport::ScopedEnv pkexec ("SANDOLO_PKEXEC", c.pkexec);
        TestSupport::ScopedEnv helper ("SANDOLO_PRIVILEGED_HELPER", c.helper);
        TestSupport::ScopedEnv mode ("SANDOLO_PRIVILEGED_HELPER_MODE", c.mode);
        // Deleted before every case, so a marker left by the previous case cannot satisfy the
        // check below.
        asked.deleteFile();

        PrivilegedRunRecorder recorder;
        {
            CAuth auth;
            EXPECT_FALSE (auth.mAuthorized);
            EXPECT_NE (execute (auth, rmTool, juce::StringArray (victim.getFullPathName())), 0);
        }
        // The marker should exist only in the pkexec cases; the missing helper must not reach any
        // pkexec.
        EXPECT_EQ (asked.exists(), c.pkexec.isNotEmpty());
        ASSERT_EQ (recorder.runs.size(), 2u);
        EXPECT_EQ (recorder.runs[0].path, echoTool);
        EXPECT_NE (recorder.runs[0].status, 0);
        EXPECT_EQ (recorder.runs[1].status, CAuth::statusNotAuthorized);
        EXPECT_TRUE (victim.existsAsFile());
    }
}

// Runs only as root. A pkexec that leaves a marker would show any password prompt, and the helper
// is reached through a wrapper script that saves its environment before starting the real helper.
// Mode is set to empty instead of "direct".
TEST (Removal, AsRootTheHelperStartsWithoutAPromptInAFixedEnvironment)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";

    TestSupport::TemporaryDir tmp;
    const auto asked = tmp / "asked", environment = tmp / "environment.txt";
    auto victim = tmp / "victim.txt";
    victim.replaceWithText ("keep", false, false, nullptr);

    // A pkexec that would be noticed, and the real helper behind a script that writes down the
    // environment it was given.
    const auto pkexec = tmp / "pkexec";
    pkexec.replaceWithText ("#!/bin/sh\ntouch '" + asked.getFullPathName() + "'\nexit 126\n", false, false,
                            "\n");
    pkexec.setExecutePermission (true);
    const auto helper = tmp / "helper";
    helper.replaceWithText ("#!/bin/sh\nenv > '" + environment.getFullPathName() + "'\nexec '" +
                                juce::String (HelperConnection::helperPath()) + "'\n",
                            false, false, "\n");
    helper.setExecutePermission (true);

    TestSupport::ScopedEnv pkexecEnv ("SANDOLO_PKEXEC", pkexec.getFullPathName());
    TestSupport::ScopedEnv helperEnv ("SANDOLO_PRIVILEGED_HELPER", helper.getFullPathName());
    TestSupport::ScopedEnv mode ("SANDOLO_PRIVILEGED_HELPER_MODE", "");
    // The sandbox root is widened to the scratch folder in the caller's environment only, which is
    // what the last check relies on.
    TestSupport::ScopedEnv widened ("SANDOLO_SANDBOX_ROOT", tmp.get().getFullPathName());

    CAuth auth;
    EXPECT_TRUE (auth.mAuthorized);
    EXPECT_TRUE (auth.mCannotAsk.isEmpty());
    EXPECT_FALSE (asked.exists()) << "nobody is asked for a password as root";

    // After the trailing newline is trimmed, each line has the form NAME=value.
    const auto given = juce::StringArray::fromLines (environment.loadFileAsString().trim());
    EXPECT_TRUE (given.contains ("PATH=/usr/sbin:/usr/bin:/sbin:/bin")) << given.joinIntoString ("\n");
    // No SANDOLO_ variable may pass into the helper, whatever the caller has set.
    for (const auto& line : given)
        EXPECT_FALSE (line.startsWith ("SANDOLO_")) << line;

    // The caller's sandbox root did not reach the helper: a file there is outside what it removes.
    execute (auth, rmTool, juce::StringArray (victim.getFullPathName()));
    EXPECT_TRUE (victim.existsAsFile());
}

// Names with quotes, shell substitutions, a leading "-rf" and spaces must travel as single
// arguments. The working directory is moved into the scratch folder, so any command a shell ran by
// mistake would leave a "pwned" entry there to be found.
TEST (Removal, HostileNamesArePlainNames)
{
    RemovalSandbox sandbox;
    auto previousDir = juce::File::getCurrentWorkingDirectory();
    sandbox.tmp.get().setAsCurrentWorkingDirectory(); // where a shell would have made "pwned"

    const juce::String folder ("Library/Application Support/TESK/Hostile/");
    const juce::StringArray names{ "q\"uote",       "s'ingle",       "with space", "$(touch pwned)",
                                   "`touch pwned`", ";touch pwned;", "-rf",        " lead and trail " };
    juce::StringArray listed, expectedFiles;
    for (auto& name : names)
    {
        listed.add (folder + name);
        expectedFiles.add (sandbox.makeFile (folder + name).getFullPathName());
    }
    // A folder whose own name is hostile, holding only a .DS_Store, so it goes through the ls, rm
    // -r, rmdir path.
    const juce::String hostileDir (folder + "$(touch pwned) '\"dir");
    sandbox.makeFile (hostileDir + "/.DS_Store");
    // dropLastCharacters removes the trailing slash, so the Hostile folder itself is listed too.
    listed.add (folder.dropLastCharacters (1));
    listed.add (hostileDir);

    // A line feed cannot travel in a line-per-path listing, so even the bundle's list of extra
    // files, which could carry it, does not get it removed.
    auto newline = sandbox.makeFile (folder + "new\nline");
    // In the XML the line feed is written as &#10;, so the bundle's list of extra files carries
    // the real name, and it is still not removed.
    sandbox.writeResource ("OtherFiles.xml", "<OtherFiles><com.tesk.pkg.Hostile><f>" +
                                                 newline.getFullPathName().replace ("\n", "&#10;") +
                                                 "</f></com.tesk.pkg.Hostile></OtherFiles>");
    sandbox.registerReceipt ("com.tesk.pkg.Hostile", "1.0", listed);

    std::vector<ToolRun> runs;
    {
        ToolRunRecorder queries;
        auto record = query ("com.tesk.pkg.Hostile");
        ASSERT_TRUE (record->mInstalled);
        runs = removeWith (*record);

        // A hostile installer name is only ever a regular expression for the receipt tool.
        auto hostileRecord = query ("$(touch pwned)\"; touch pwned '");
        EXPECT_FALSE (hostileRecord->mInstalled);
        for (auto& run : queries.runs)
            EXPECT_EQ (run.path, sandbox.receiptTool);
    }

    auto full = [&] (const juce::String& relative) { return sandbox.volume() + relative; };
    // All eight files go in one rm run, in the order they were listed; "-rf" arrives as part of a
    // full path, so it is never read as an option.
    EXPECT_EQ (runs,
               (std::vector<ToolRun>{ ranWithList (rmTool, expectedFiles), ran (lsTool, full (hostileDir)),
                                      ran (rmTool, "-r", full (hostileDir + "/.DS_Store")),
                                      ran (rmdirTool, full (hostileDir)),
                                      ran (lsTool, full (folder.dropLastCharacters (1))),
                                      ran (rmTool, "-rf", "/Library/Receipts/com.tesk.pkg.Hostile.pkg"),
                                      sandbox.forget ("com.tesk.pkg.Hostile") }));

    EXPECT_TRUE (newline.existsAsFile());
    for (auto& file : expectedFiles)
        EXPECT_FALSE (juce::File (file).exists()) << file;
    auto pwned = sandbox.tmp.get().findChildFiles (juce::File::findFilesAndDirectories, true, "*pwned*");
    previousDir.setAsCurrentWorkingDirectory();
    // gtest builds the message only when the check fails, and then pwned has at least one entry.
    EXPECT_TRUE (pwned.isEmpty()) << pwned[0].getFullPathName();
}

// Each case writes raw receipt lines next to the package's own file and builds a tree on disk.
// After removal, the record must have gathered only its own file plus the entries in taken, the
// own file and the receipt must be gone, and everything arrange returned must still exist.
TEST (Removal, ReceiptPathsThatAreNotThePackagesOwnStay)
{
    struct Case
    {
        const char* attack;
        std::vector<std::string> listed; ///< receipt lines besides the package's own file
        // Runs before the receipt is written, so it can register other receipts or place files the
        // receipt points at.
        std::function<std::vector<juce::File> (RemovalSandbox&)> arrange; ///< makes the tree; what must stay
        // Relative to the volume; each entry is turned into an absolute path before comparing.
        juce::StringArray taken; ///< what the hub may still gather besides the package's own file
    };

    const Case cases[] = {
        { "a name holding a line feed, read as two paths",
          { "Library/P/a\nLibrary/victim.txt" },
          [] (RemovalSandbox& s) -> std::vector<juce::File> {
              return { s.makeFile ("Library/victim.txt"), s.makeFile ("Library/P/a\nLibrary/victim.txt") };
          },
          {} },
        { "a path leaving the volume",
          { "Library/P/../../../outside.txt" },
          [] (RemovalSandbox& s) -> std::vector<juce::File>
          {
              auto outside = s.tmp / "outside.txt";
              outside.replaceWithText ("keep", false, false, nullptr);
              return { outside };
          },
          {} },
        { "a product folder replaced by a link",
          { "Library/P/Linked", "Library/P/Linked/victim.txt", "Library/P/Linked/.DS_Store" },
          [] (RemovalSandbox& s) -> std::vector<juce::File>
          {
              auto elsewhere = s.tmp / "elsewhere";
              elsewhere.createDirectory();
              auto victim = elsewhere.getChildFile ("victim.txt"),
                   metadata = elsewhere.getChildFile (".DS_Store");
              victim.replaceWithText ("keep", false, false, nullptr);
              metadata.replaceWithText ("keep", false, false, nullptr);
              // Library/P/Linked becomes a link to a folder outside the volume holding a file and
              // a .DS_Store; only the link itself may be taken.
              elsewhere.createSymbolicLink (s.root.getChildFile ("Library/P/Linked"), true);
              return { victim, metadata, elsewhere };
          },
          { "Library/P/Linked" } }, // the link itself, removed as a link
        { "a file another installed receipt lists",
          { "Library/Audio/Plug-Ins/VST3/Shared Engine.vst3" },
          [] (RemovalSandbox& s) -> std::vector<juce::File>
          {
              s.registerReceipt ("com.tesk.pkg.Other", "1.0",
                                 { "Library/Audio/Plug-Ins/VST3/Shared Engine.vst3" });
              return { s.makeFile ("Library/Audio/Plug-Ins/VST3/Shared Engine.vst3") };
          },
          {} },
        { "a NUL, which would cut the listing short",
          { std::string ("Library/victim.vst3\0.bak", 24) },
          [] (RemovalSandbox& s) -> std::vector<juce::File>
          { return { s.makeFile ("Library/victim.vst3") }; },
          {} },
        { "a folder named .DS_Store in a listed folder",
          { "Library/P/Dir" },
          [] (RemovalSandbox& s) -> std::vector<juce::File>
          { return { s.makeFile ("Library/P/Dir/.DS_Store/kept.txt") }; },
          { "Library/P/Dir" } }, // a folder that then stays, as it is not empty
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.attack);
        RemovalSandbox sandbox;
        auto own = sandbox.makeFile ("Library/P/own.txt");
        auto mustStay = c.arrange (sandbox);

        // The package's own file always comes first, so every case has one path that must be
        // removed.
        std::vector<std::string> listed{ "Library/P/own.txt" };
        listed.insert (listed.end(), c.listed.begin(), c.listed.end());
        // A raw receipt, because registering through the tool could not store a line feed or a
        // NUL.
        sandbox.writeRawReceipt ("com.tesk.pkg.P", listed);

        auto record = query ("com.tesk.pkg.P");
        ASSERT_TRUE (record->mInstalled);
        {
            CAuth auth;
            ASSERT_TRUE (auth.mAuthorized);
            record->remove (&auth);
        }

        // The hub on its own gathers nothing else; the helper would refuse it too.
        juce::StringArray gathered (record->mFiles), expected (own.getFullPathName());
        gathered.addArray (record->mDirectories);
        for (auto& relative : c.taken)
            expected.add (sandbox.volume() + relative);
        EXPECT_EQ (items (gathered), items (expected));

        EXPECT_FALSE (own.exists());
        EXPECT_FALSE (sandbox.hasReceipt ("com.tesk.pkg.P"));
        for (auto& file : mustStay)
            EXPECT_TRUE (file.exists()) << file.getFullPathName();
    }
}

// With the bundle's list of protected system paths installed, removing the last product leaves
// every shared folder listed in the receipt. VST3 and TESK remain as directories even though
// nothing is left in them.
TEST (Removal, LastProductLeavesTheProtectedFoldersOfTheVolume)
{
    RemovalSandbox sandbox;
    sandbox.writeResource (
        "SystemPath.xml",
        TestSupport::sourceDir().getChildFile ("resources/bundle/SystemPath.xml").loadFileAsString());

    const juce::String plugin ("Library/Audio/Plug-Ins/VST3/X.vst3"),
        support ("Library/Application Support/TESK/X");
    sandbox.makeFile (plugin + "/Contents/x.so");
    sandbox.makeFile (support + "/Presets/a.preset");

    // Listed the way the installer writes receipts: every folder on the way, parents first.
    const juce::StringArray sharedFolders{ "Library",
                                           "Library/Audio",
                                           "Library/Audio/Plug-Ins",
                                           "Library/Audio/Plug-Ins/VST3",
                                           "Library/Application Support",
                                           "Library/Application Support/TESK" };
    auto listed = sharedFolders;
    listed.addArray ({ plugin, plugin + "/Contents", plugin + "/Contents/x.so", support, support + "/Presets",
                       support + "/Presets/a.preset" });
    sandbox.registerReceipt ("com.tesk.pkg.X", "1.0", listed);

    auto record = query ("com.tesk.pkg.X");
    {
        CAuth auth;
        ASSERT_TRUE (auth.mAuthorized);
        record->remove (&auth);
    }

    EXPECT_FALSE (sandbox.root.getChildFile (plugin).exists());
    EXPECT_FALSE (sandbox.root.getChildFile (support).exists());
    for (auto& folder : sharedFolders)
        EXPECT_TRUE (sandbox.root.getChildFile (folder).isDirectory()) << folder;
}

// Speaks to the helper directly and sends requests it must refuse. Refused cases include other
// programs, inexact tool paths, paths outside the roots or through links, NUL and control
// characters, folders given to plain rm, options and recursion outside their narrow uses, too many
// paths, and list queries. After all of them nothing may have changed, and a legitimate rm on the
// same connection must still succeed.
TEST (Removal, HelperRefusesWhatIsNoUninstallOfProductFiles)
{
    RemovalSandbox sandbox;
    auto outside = sandbox.tmp / "outside";
    auto outsideFile = outside.getChildFile ("victim.txt"), outsideEmpty = outside.getChildFile ("empty");
    outsideEmpty.createDirectory();
    outsideFile.replaceWithText ("keep", false, false, nullptr);

    auto inside = sandbox.makeFile ("Library/P/inside.txt");
    auto folderFile = sandbox.makeFile ("Library/P/Dir/kept.txt");
    auto metadataFolderFile = sandbox.makeFile ("Library/P/.DS_Store/kept.txt");
    outside.createSymbolicLink (sandbox.root.getChildFile ("Library/P/Linked"), true);
    outsideFile.createSymbolicLink (sandbox.root.getChildFile ("Library/P/Icon\r"), true);
    outsideFile.createSymbolicLink (sandbox.root.getChildFile ("Library/P/Alias"), true);
    auto pwned = sandbox.tmp / "pwned";

    // in gives an absolute path below the sandbox volume; out gives an absolute path of any file,
    // here ones outside it.
    auto in = [&] (const char* relative) { return (sandbox.volume() + relative).toStdString(); };
    auto out = [&] (const juce::File& file) { return file.getFullPathName().toStdString(); };
    // nul is a one-byte string holding NUL, so it can be put inside a path where a string literal
    // would stop.
    const std::string rm (rmTool.toStdString()), rmdir (rmdirTool.toStdString()), nul (1, '\0');
    const auto receiptTool = sandbox.receiptTool.toStdString();

    std::vector<std::string> tooMany{ rm };
    // rm followed by 51 copies of one path, one more than the fifty paths a removal batch holds.
    tooMany.insert (tooMany.end(), 51, in ("Library/P/inside.txt"));

    const std::vector<std::string> refused[] = {
        { "/bin/sh", "-c", "touch " + out (pwned) },
        { "/usr/bin/touch", out (pwned) },
        { "/bin//rm", in ("Library/P/inside.txt") }, // the tool's exact path only
        { "rm", in ("Library/P/inside.txt") },
        { rm, out (outsideFile) },                                 // an absolute path outside the roots
        { rm, in ("Library/P/../../../outside/victim.txt") },      // ".."
        { rm, in ("Library/P/Linked/victim.txt") },                // through a linked folder
        { rm, in ("Library/P/inside.txt") + nul + "/x" },          // NUL
        { rm, in ("Library/P/inside.txt\n") },                     // a control character
        { rm, in ("Library/P/inside.txt"), in ("Library/P/Dir") }, // a folder: the whole run is refused
        { rm, "Library/P/inside.txt" },                            // not absolute
        { rm, "-f", in ("Library/P/inside.txt") },
        { rm, out (sandbox.root) }, // only below a root
        { rm },
        tooMany,
        { rm, "-r", in ("Library/P/Dir") },       // "-r" only for Finder files...
        { rm, "-r", in ("Library/P/.DS_Store") }, // ...that are plain files
        { rm, "-r", in ("Library/P/Icon\r") },    // (a link is not)
        { rm, "-rf", in ("Library/P/Dir") },      // recursive only for legacy receipt bundles
        { rm, "-rf", "/Library/Receipts/" + nul + ".pkg" },
        { rm, "-rf", "/Library/Receipts/../.." + out (outside) + "/x.pkg" },
        { rmdir, out (outsideEmpty) }, // outside the roots
        { rmdir, in ("Library/P/Linked") },
        { rmdir, in ("Library/P/Dir"), in ("Library/P/Dir") },
        { lsTool.toStdString(), "-la", in ("Library/P/Dir") },
        { echoTool.toStdString(), "hello" },
        { receiptTool, "--pkgs=.*" },
        { receiptTool, "--forget", "--help" },
    };

    // Builds failure messages, writing \n and \r as visible escapes so the hostile requests can be
    // read.
    auto printable = [] (const std::vector<std::string>& request)
    {
        juce::StringArray words;
        for (auto& word : request)
            words.add (juce::String::fromUTF8 (word.data(), (int)word.size()));
        return words.joinIntoString (" ").replace ("\n", "\\n").replace ("\r", "\\r");
    };

    // One helper process receives every request in turn; a refusal does not end the connection,
    // which the accepted request at the end shows.
    HelperConnection helper;
    for (auto& request : refused)
        EXPECT_EQ (helper.send (request), HelperProtocol::statusRefused) << printable (request);

    for (auto& file : { outsideFile, outsideEmpty, inside, folderFile, metadataFolderFile })
        EXPECT_TRUE (file.exists()) << file.getFullPathName();
    EXPECT_TRUE (sandbox.root.getChildFile ("Library/P/Linked").isSymbolicLink());
    EXPECT_TRUE (sandbox.root.getChildFile ("Library/P/Icon\r").isSymbolicLink());
    EXPECT_FALSE (pwned.exists());

    // What an uninstall needs is still done, and the helper ends when its client closes the channel.
    EXPECT_EQ (helper.send ({ rm, in ("Library/P/inside.txt"), in ("Library/P/Alias") }), 0);
    EXPECT_FALSE (inside.exists());
    EXPECT_FALSE (sandbox.root.getChildFile ("Library/P/Alias").isSymbolicLink());
    EXPECT_TRUE (outsideFile.existsAsFile()); // the link went, not what it points to
    EXPECT_TRUE (helper.closeAndWait());
}

// Runs the real helper with a chroot into a scratch root, inside an unshare'd user and mount
// namespace, so its /Library/Receipts is the scratch folder's. It checks that a receipt bundle is
// removed with all it holds, while its links, one absolute and one relative to the host, are not
// followed, and a neighbouring bundle stays.
TEST (Removal, HelperRemovesALegacyReceiptBundleWithWhatItHoldsButNotWhatItLinksTo)
{
    // Receipt bundles live in the system's /Library/Receipts: the helper runs in a private mount
    // namespace whose root is a scratch folder, with the system's programs and libraries bound in.
    TestSupport::TemporaryDir root;
    const auto helperDir = juce::File (HelperConnection::helperPath()).getParentDirectory();
    // sh gets "sh" as $0, so the root and helper folder are $1 and $2; after shift 2 the program
    // to run is "$@". The system folders are bound in or linked so that programs inside the root
    // can run.
    const char* script = R"sh(set -e
root="$1"
helper_dir="$2"
shift 2
mkdir -p "$root/usr" "$root/helper"
mount --rbind /usr "$root/usr"
mount --bind "$helper_dir" "$root/helper"
for d in bin sbin lib lib32 lib64 libx32; do
    if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$root/$d"
    elif [ -d "/$d" ]; then mkdir -p "$root/$d" && mount --rbind "/$d" "$root/$d"; fi
done
exec chroot "$root" "$@")sh";
    const auto inPrivateRoot = [&] (const std::string& program)
    {
        return std::vector<std::string>{ "unshare",
                                         "-rm",
                                         "/bin/sh",
                                         "-c",
                                         script,
                                         "sh",
                                         root.get().getFullPathName().toStdString(),
                                         helperDir.getFullPathName().toStdString(),
                                         program };
    };

    {
        // A trial run with /bin/true; if namespaces or mounts are not allowed here, the test is
        // skipped.
        juce::StringArray probe;
        for (auto& word : inPrivateRoot ("/bin/true"))
            probe.add (word);
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (probe));
        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        if (child.getExitCode() != 0)
            GTEST_SKIP() << "no private mount namespace here: " << output;
        // The mounts end with the trial's namespace, but the folders and links it created stay
        // behind. They are cleared because the script's ln -s would fail on an existing entry and
        // set -e would then abort the real run.
        for (auto* mountPoint : { "usr", "helper", "bin", "sbin", "lib", "lib32", "lib64", "libx32" })
        {
            auto entry = root / mountPoint;
            if (entry.isSymbolicLink())
                entry.deleteFile();
            else
                entry.deleteRecursively();
        }
    }

    const juce::String receipts ("Library/Receipts/");
    const juce::String bundle (receipts + "com.tesk.pkg.Old.pkg");
    for (auto* file : { "/Contents/Info.plist", "/Contents/Archive.bom",
                        "/Contents/Resources/en.lproj/Description.plist" })
        (root / (bundle + file)).create();
    auto kept = root / "kept/kept.txt";
    ASSERT_TRUE (kept.create());
    ASSERT_TRUE ((root / "kept").createSymbolicLink (root / (bundle + "/Contents/Linked"), true));
    // Seen from inside the private root, where the helper resolves it.
    ASSERT_EQ (symlink ("/kept", (root / (bundle + "/Contents/Absolute")).getFullPathName().toRawUTF8()), 0);
    auto other = root / (receipts + "com.tesk.pkg.Other.pkg/Contents/Info.plist");
    ASSERT_TRUE (other.create());

    const auto rm = rmTool.toStdString();
    {
        HelperConnection helper (inPrivateRoot ("/helper/sandolo-privileged-helper"));
        // statusStarted means the helper accepted and ran the request; lastExitStatus holds rm's
        // own result.
        EXPECT_EQ (helper.send ({ rm, "-rf", "/" + bundle.toStdString() }), HelperProtocol::statusStarted);
        EXPECT_EQ (helper.lastExitStatus, 0);

        // Like "rm -rf": a bundle that is already gone is no failure.
        EXPECT_EQ (helper.send ({ rm, "-rf", "/" + bundle.toStdString() }), HelperProtocol::statusStarted);
        EXPECT_EQ (helper.lastExitStatus, 0);
        EXPECT_TRUE (helper.closeAndWait());
    }

    // The bundle is gone, but the file reached through both links and the other bundle's contents
    // remain.
    EXPECT_FALSE ((root / bundle).exists());
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (other.existsAsFile());
}
