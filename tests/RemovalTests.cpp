#include "CAuth.h"
#include "InstalledPackageCreator.h"
#include "InstalledPackageDatabase.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace PackageTestSupport;

namespace
{
    const juce::String rmTool ("/bin/rm"), lsTool ("/bin/ls"), rmdirTool ("/bin/rmdir"),
        echoTool ("/bin/echo");

    /** A successful privileged run of `tool` with the given arguments. */
    template <typename... Arguments>
    ToolRun ran (const juce::String& tool, Arguments&&... arguments)
    {
        juce::StringArray list;
        (list.add (juce::String (arguments)), ...);
        return { tool, list, 0 };
    }

    ToolRun ranWithList (const juce::String& tool, const juce::StringArray& arguments)
    {
        return { tool, arguments, 0 };
    }

    /** The sandbox: the privileged helper beside the test executable, run as the current user. */
    struct RemovalSandbox : ReceiptSandbox
    {
        TestSupport::ScopedEnv helperMode{ "SANDOLO_PRIVILEGED_HELPER_MODE", "direct" };
        juce::String receiptTool{ TestSupport::sandboxBinDir().getChildFile ("pkgutil").getFullPathName() };

        ToolRun forget (const juce::String& id) const { return ran (receiptTool, "--forget", id); }
    };

    std::unique_ptr<InstalledPackageBase> query (const juce::String& name)
    {
        return std::unique_ptr<InstalledPackageBase> (InstalledPackageCreator::create (name.toStdString()));
    }

    int execute (CAuth& auth, const juce::String& tool, const juce::StringArray& arguments)
    {
        std::vector<std::string> storage;
        for (auto& a : arguments)
            storage.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);
        return auth.Execute (tool.toRawUTF8(), argv.data());
    }

    /** The runs of one remove, without the pre-authorising echo. */
    std::vector<ToolRun> removeWith (InstalledPackageBase& record)
    {
        PrivilegedRunRecorder recorder;
        CAuth auth;
        EXPECT_TRUE (auth.mAuthorized);
        record.remove (&auth);

        auto runs = recorder.runs;
        EXPECT_FALSE (runs.empty());
        if (! runs.empty())
        {
            EXPECT_EQ (runs.front(), ran (echoTool));
            runs.erase (runs.begin());
        }
        return runs;
    }
} // namespace

TEST (Removal, RemovesExistingFilesInBatchesOfFifty)
{
    RemovalSandbox sandbox;
    const juce::String folder ("Library/Application Support/TESK/Batch");
    juce::StringArray listed, removed;
    for (int i = 0; i < 121; ++i)
    {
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

    for (auto* gone : { "OnlyMeta", "OnlyIcon", "Parent", "Shared/.DS_Store" })
        EXPECT_FALSE (juce::File (path (gone)).exists()) << gone;
    EXPECT_TRUE (userFile.existsAsFile());
    EXPECT_TRUE (unlisted.existsAsFile());
    EXPECT_TRUE (juce::File (path ("Keeps/.DS_Store")).existsAsFile());
}

TEST (Removal, ShortInstallerNameForgetsEveryCandidate)
{
    RemovalSandbox sandbox;
    auto file = sandbox.makeFile ("Library/Audio/Plug-Ins/VST3/My Synth.vst3");
    sandbox.registerReceipt ("jp.co.tesk.package.My Synth", "1.0",
                             { "Library/Audio/Plug-Ins/VST3/My Synth.vst3" });

    auto record = query ("My Synth");
    ASSERT_TRUE (record->mInstalled);

    testing::internal::CaptureStderr();
    auto runs = removeWith (*record);
    auto errorOutput = testing::internal::GetCapturedStderr();

    EXPECT_EQ (runs, (std::vector<ToolRun>{ ran (rmTool, file.getFullPathName()),
                                            ran (rmTool, "-rf", "/Library/Receipts/My Synth.pkg"),
                                            sandbox.forget ("jp.co.tesk.pkg.My Synth"),
                                            sandbox.forget ("jp.co.tesk.package.My Synth"),
                                            sandbox.forget ("jp.co.tesk.mysynth") }));
    EXPECT_EQ (errorOutput,
               "pkgutil --forget status 0\npkgutil --forget status 0\npkgutil --forget status 0\n");
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (sandbox.hasReceipt ("jp.co.tesk.package.My Synth"));
}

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
        SCOPED_TRACE ((c.pkexec + c.helper).toStdString());
        TestSupport::ScopedEnv pkexec ("SANDOLO_PKEXEC", c.pkexec);
        TestSupport::ScopedEnv helper ("SANDOLO_PRIVILEGED_HELPER", c.helper);
        TestSupport::ScopedEnv mode ("SANDOLO_PRIVILEGED_HELPER_MODE", c.mode);
        asked.deleteFile();

        PrivilegedRunRecorder recorder;
        {
            CAuth auth;
            EXPECT_FALSE (auth.mAuthorized);
            EXPECT_NE (execute (auth, rmTool, juce::StringArray (victim.getFullPathName())), 0);
        }
        EXPECT_EQ (asked.exists(), c.pkexec.isNotEmpty());
        ASSERT_EQ (recorder.runs.size(), 2u);
        EXPECT_EQ (recorder.runs[0].path, echoTool);
        EXPECT_NE (recorder.runs[0].status, 0);
        EXPECT_EQ (recorder.runs[1].status, CAuth::statusNotAuthorized);
        EXPECT_TRUE (victim.existsAsFile());
    }
}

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
    const juce::String hostileDir (folder + "$(touch pwned) '\"dir");
    sandbox.makeFile (hostileDir + "/.DS_Store");
    listed.add (folder.dropLastCharacters (1));
    listed.add (hostileDir);

    // A line feed cannot travel in the receipt tool's line-per-path listing; the bundle's list
    // of extra files carries it.
    auto newline = sandbox.makeFile (folder + "new\nline");
    expectedFiles.add (newline.getFullPathName());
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
            EXPECT_EQ (run.path, "pkgutil");
    }

    auto full = [&] (const juce::String& relative) { return sandbox.volume() + relative; };
    EXPECT_EQ (runs,
               (std::vector<ToolRun>{ ranWithList (rmTool, expectedFiles), ran (lsTool, full (hostileDir)),
                                      ran (rmTool, "-r", full (hostileDir + "/.DS_Store")),
                                      ran (rmdirTool, full (hostileDir)),
                                      ran (lsTool, full (folder.dropLastCharacters (1))),
                                      ran (rmdirTool, full (folder.dropLastCharacters (1))),
                                      ran (rmTool, "-rf", "/Library/Receipts/com.tesk.pkg.Hostile.pkg"),
                                      sandbox.forget ("com.tesk.pkg.Hostile") }));

    EXPECT_FALSE (sandbox.root.getChildFile (folder).exists());
    auto pwned = sandbox.tmp.get().findChildFiles (juce::File::findFilesAndDirectories, true, "*pwned*");
    previousDir.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (pwned.isEmpty()) << pwned[0].getFullPathName();
}

TEST (Removal, HelperRefusesEverythingButTheRemovalTools)
{
    RemovalSandbox sandbox;
    auto victim = sandbox.makeFile ("victim.txt");
    auto victimDir = sandbox.makeDirectory ("victim-dir");
    auto pwned = sandbox.tmp / "pwned";
    auto v = victim.getFullPathName(), d = victimDir.getFullPathName();

    juce::StringArray tooMany;
    for (int i = 0; i < 51; ++i)
        tooMany.add (v);

    const std::pair<juce::String, juce::StringArray> refused[] = {
        { "/bin/sh", { "-c", "touch " + pwned.getFullPathName() } },
        { "/usr/bin/touch", juce::StringArray (pwned.getFullPathName()) },
        { "/bin//rm", juce::StringArray (v) }, // the path must be the tool's exact path
        { "rm", juce::StringArray (v) },
        { rmTool, { "-rf", d } }, // recursive removal only of legacy receipt bundles
        { rmTool, { "-rf", "/Library/Receipts/../../" + d.substring (1) + "/x.pkg" } },
        { rmTool, { "-r", d } },                      // "-r" only for Finder metadata files
        { rmTool, { "-f", v } },                      // no other options
        { rmTool, juce::StringArray ("victim.txt") }, // no relative paths
        { rmTool, tooMany },
        { rmTool, juce::StringArray() },
        { rmdirTool, { d, d } },
        { lsTool, { "-la", d } },
        { echoTool, { "hello" } },
        { sandbox.receiptTool, { "--pkgs=.*" } },
        { sandbox.receiptTool, { "--forget", "--help" } },
    };

    CAuth auth;
    ASSERT_TRUE (auth.mAuthorized);
    for (auto& [tool, arguments] : refused)
        EXPECT_EQ (execute (auth, tool, arguments), CAuth::statusRefused)
            << tool << " " << arguments.joinIntoString (" ");

    EXPECT_TRUE (victim.existsAsFile());
    EXPECT_TRUE (victimDir.isDirectory());
    EXPECT_FALSE (pwned.exists());

    // The helper is still there for runs it accepts.
    EXPECT_EQ (execute (auth, rmTool, juce::StringArray (v)), 0);
    EXPECT_FALSE (victim.exists());
}
