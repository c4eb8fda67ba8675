/*
 * Tests how an installed-package record is found from receipts and filled in. The creator turns a
 * name into candidate identifiers and asks the receipt tool about each in turn, or answers from
 * one InstalledReceiptListing read up front; the record then reads fields from the tool's info
 * output and collects files and directories while leaving out protected system paths. Most tests
 * run inside a ReceiptSandbox that registers receipts for the sandbox's pkgutil, and a
 * ToolRunRecorder captures each tool run so the order and count of queries can be checked. The
 * last tests check that the sandbox's receipt tool answers in the system tool's format.
 */
#include "InstalledPackageCreator.h"
#include "InstalledPackageDatabase.h"
#include "PackageTestSupport.h"
#include "ZylHubNames.h"

#include <gtest/gtest.h>

#include <memory>

using namespace PackageTestSupport;

namespace
{
    // Turns the creator's base-class result into the database record the tests inspect, failing
    // the test without stopping it when the creator built another kind, in which case null is
    // returned.
    std::unique_ptr<InstalledPackageDatabase> asDatabaseRecord (std::unique_ptr<InstalledPackageBase> record)
    {
        auto* database = dynamic_cast<InstalledPackageDatabase*> (record.get());
        EXPECT_NE (database, nullptr);
        // Releasing only after a successful cast keeps a single owner: on success the returned
        // pointer owns the object; on failure record still owns it and deletes it on return.
        if (database != nullptr)
            record.release();
        return std::unique_ptr<InstalledPackageDatabase> (database);
    }

    // The per-candidate path: the creator is given no listing, so the receipt tool is run once for
    // each candidate until one matches.
    std::unique_ptr<InstalledPackageDatabase> query (const juce::String& name)
    {
        return asDatabaseRecord (InstalledPackageCreator::create (name.toStdString()));
    }

    // Builds a SystemPath.xml body with one path element per entry, in the given order; entries
    // are written as given, so the tests pass only plain paths.
    juce::String systemPathXml (const juce::StringArray& paths)
    {
        juce::String xml ("<?xml version=\"1.0\"?>\n<SystemPath>\n");
        for (auto& p : paths)
            xml << "  <path>" << p << "</path>\n";
        return xml + "</SystemPath>\n";
    }
} // namespace

// A name already starting with one of the known prefixes is its own only candidate; any other gets
// the two prefixed forms plus a lower-case form without spaces, e.g. "My Synth" gives
// "jp.co.tesk.mysynth" and "Com.tesk.Thing" gives "jp.co.tesk.com.tesk.thing".
TEST (InstalledPackage, TriesTheCandidateIdentifiersInOrder)
{
    struct Case
    {
        const char* name;
        juce::StringArray candidates;
    };
    const Case cases[] = {
        { "com.tesk.pkg.Galevox", { "com.tesk.pkg.Galevox" } },
        { "jp.co.tesk.brisa", { "jp.co.tesk.brisa" } },
        { "com.teskware", { "com.teskware" } }, // the plain prefix, without its dot
        { "My Synth", { "jp.co.tesk.pkg.My Synth", "jp.co.tesk.package.My Synth", "jp.co.tesk.mysynth" } },
        { "Com.tesk.Thing",
          { "jp.co.tesk.pkg.Com.tesk.Thing", "jp.co.tesk.package.Com.tesk.Thing",
            "jp.co.tesk.com.tesk.thing" } }, // the prefixes are case-sensitive
    };

    // No receipts are registered, so every candidate fails and each record must say not installed
    // with version "N/A".
    ReceiptSandbox sandbox;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A recorder per case, so runs holds only this query's tool calls.
        ToolRunRecorder tools;
        auto record = query (c.name);

        EXPECT_EQ (items (record->mPackageIdList), items (c.candidates));
        EXPECT_FALSE (record->mInstalled);
        EXPECT_EQ (record->mVersion, "N/A");
        // The receipt path is built from the name as given, not from any candidate.
        EXPECT_EQ (record->mReceiptPath, juce::String ("/Library/Receipts/") + c.name + ".pkg");

        std::vector<ToolRun> expected;
        for (auto& candidate : c.candidates)
            expected.push_back ({ sandbox.receiptTool, { "--pkgs=" + candidate }, 0 });
        EXPECT_EQ (tools.runs, expected);

        // A second query does not pile the candidates up again.
        record->reset();
        EXPECT_EQ (items (record->mPackageIdList), items (c.candidates));
    }
}

TEST (InstalledPackage, UsesTheFirstReceiptTheToolReports)
{
    ReceiptSandbox sandbox;
    // The candidate is a regular expression: its dots match the "-" of the first receipt, which
    // the tool prints first.
    sandbox.registerReceipt ("com-tesk.pkg.Galevox", "9.9", {});
    // '-' sorts before '.', so the tool lists "com-tesk.pkg.Galevox" ahead of this receipt and the
    // record takes version 9.9, not 1.0.
    sandbox.registerReceipt ("com.tesk.pkg.Galevox", "1.0", {});
    sandbox.registerReceipt ("jp.co.tesk.mysynth", "2.1.3", {});

    auto galevox = query (InstallerID_Galevox);
    EXPECT_TRUE (galevox->mInstalled);
    EXPECT_EQ (galevox->mPackageId, "com-tesk.pkg.Galevox");
    EXPECT_EQ (galevox->mVersion, "9.9");

    // The first two candidates match no receipt; the third, "jp.co.tesk.mysynth", does.
    auto synth = query ("My Synth"); // found by its third candidate
    EXPECT_TRUE (synth->mInstalled);
    EXPECT_EQ (synth->mPackageId, "jp.co.tesk.mysynth");
    EXPECT_EQ (synth->mVersion, "2.1.3");

    // Once the receipt is gone a re-query says so and keeps the last version read.
    ToolRunner::run ("pkgutil", { "--forget", "jp.co.tesk.mysynth" });
    // reset queries again; the record now reports not installed, but mVersion is left as last
    // read.
    synth->reset();
    EXPECT_FALSE (synth->mInstalled);
    EXPECT_EQ (synth->mVersion, "2.1.3");
}

// One bare --pkgs run lists every receipt, and records created from that listing must hold the
// same fields as records from the per-candidate query.
TEST (InstalledPackage, OneListingAnswersLikeTheQueryPerCandidate)
{
    ReceiptSandbox sandbox;
    sandbox.registerReceipt ("com-tesk.pkg.Galevox", "9.9", {});
    sandbox.registerReceipt ("com.tesk.pkg.Galevox", "1.0", {});
    sandbox.registerReceipt ("jp.co.tesk.mysynth", "2.1.3", {});

    ToolRunRecorder tools;
    // Read before any query in the loop, so the recorder holds exactly this one run.
    const auto listing = InstalledReceiptListing::read();
    EXPECT_EQ (tools.runs, (std::vector<ToolRun>{ { TestSupport::sandboxReceiptTool(), { "--pkgs" }, 0 } }));

    // Found by the first, the third or no candidate; a name that is no valid expression matches
    // nothing, as the tool refuses it.
    for (const char* name : { InstallerID_Galevox.c_str(), "My Synth", "Absent", "My [Synth" })
    {
        SCOPED_TRACE (name);
        // The per-candidate query gives the reference answers; its tool runs are cleared next so
        // only the listing-based creation is checked.
        auto expected = query (name);

        tools.runs.clear();
        auto listed = asDatabaseRecord (InstalledPackageCreator::create (name, listing));
        ASSERT_NE (listed, nullptr);

        EXPECT_EQ (listed->mInstalled, expected->mInstalled);
        EXPECT_EQ (listed->mPackageId, expected->mPackageId);
        EXPECT_EQ (listed->mVersion, expected->mVersion);
        EXPECT_EQ (items (listed->mPackageIdList), items (expected->mPackageIdList));

        // Only an installed package runs the tool, once, for its details.
        std::vector<ToolRun> runs;
        // An installed record runs --pkg-info once for its own identifier; a missing one,
        // including the invalid expression "My [Synth", runs nothing.
        if (expected->mInstalled)
            runs.push_back ({ TestSupport::sandboxReceiptTool(), { "--pkg-info", expected->mPackageId }, 0 });
        EXPECT_EQ (tools.runs, runs);

        // The listing was for that query only: a later re-query asks the tool again.
        tools.runs.clear();
        // reset no longer uses the listing, so the tool runs again and must reach the same
        // installed state.
        listed->reset();
        EXPECT_FALSE (tools.runs.empty());
        EXPECT_EQ (listed->mInstalled, expected->mInstalled);
    }
}

// The first line that contains the key in any letter case is used, even inside another field: the
// second case returns the package id because "com.tesk.version.x" holds "version". After "key: "
// the value is trimmed; without it the text after the last space is taken, and with no space the
// whole line.
TEST (InstalledPackage, ReadsReceiptFieldsFromTheFirstLineNamingTheKey)
{
    struct Case
    {
        const char* output;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        { "package-id: x\nversion: 2.1.3\nvolume: /\n", "version", "2.1.3" },
        { "package-id: com.tesk.version.x\nversion: 1.0\n", "version", "com.tesk.version.x" },
        { "VERSION:3.0\n", "version", "VERSION:3.0" },   // no space: the whole line
        { "  Version: 4.0   \n", "version", "4.0" },     // trimmed, any letter case
        { "the version is 5.1\n", "version", "5.1" },    // no "key: ": after the last space
        { "package-id: x\nvolume: /\n", "version", "" }, // a receipt without a version
        { "volume: /Volumes/Macintosh HD/\n", "volume", "/Volumes/Macintosh HD/" },
        { "", "volume", "" },
    };

    TestSupport::TemporaryDir tmp;
    auto tool = tmp / "bin/pkgutil";
    tool.getParentDirectory().createDirectory();
    // A script that prints whichever file FAKE_RECEIPT_INFO names, so each case sets the tool's
    // output just by rewriting that file.
    tool.replaceWithText ("#!/bin/sh\ncat \"$FAKE_RECEIPT_INFO\"\n", false, false, nullptr);
    tool.setExecutePermission (true);
    // Points the record at this script instead of the sandbox's receipt tool for the rest of the
    // test.
    TestSupport::ScopedEnv receiptTool ("SANDOLO_PKGUTIL_PATH", tool.getFullPathName());
    auto output = tmp / "info.txt";
    TestSupport::ScopedEnv info ("FAKE_RECEIPT_INFO", output.getFullPathName());

    InstalledPackageDatabase record;
    // Gives the record an identifier to ask about; the script ignores its arguments, so any
    // identifier gives the same output.
    record.mPackageId = "com.tesk.pkg.Galevox";
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        output.replaceWithText (c.output, false, false, nullptr);
        EXPECT_EQ (record.searchInfo (c.key), c.expected);
    }
}

// The protected list is written with other letter case and a trailing slash, yet all four receipt
// folders it names must be left out of mDirectories, because they are compared on the receipt's
// volume ignoring case and the final slash.
TEST (InstalledPackage, CollectsReceiptFilesAndUnprotectedDirectories)
{
    ReceiptSandbox sandbox;
    // Protected folders are written as on the start-up volume and hold on the receipt's volume.
    sandbox.writeResource ("SystemPath.xml",
                           systemPathXml ({ "/LIBRARY", "/library/audio", "/Library/Audio/Plug-Ins/",
                                            "/library/audio/plug-ins/vst3" }));

    const juce::String plugin ("Library/Audio/Plug-Ins/VST3/X.vst3");
    sandbox.makeFile (plugin + "/Contents/x.so");
    sandbox.makeFile ("Library/Application Support/TESK/X/ x.preset ");
    // This file exists and is listed, so only its control character keeps it out of mFiles;
    // "gone.txt", by contrast, is listed but never created.
    sandbox.makeFile ("Library/Application Support/TESK/X/Icon\r");
    sandbox.registerReceipt (
        "com.tesk.pkg.X", "1.0",
        { "Library", "Library/Audio", "Library/Audio/Plug-Ins", "Library/Audio/Plug-Ins/VST3", plugin,
          plugin + "/Contents", plugin + "/Contents/x.so", "Library/Application Support/TESK/X/gone.txt",
          "Library/Application Support/TESK/X/ x.preset ", "Library/Application Support/TESK/X/Icon\r",
          "Library/Application Support/TESK/X" });

    auto record = query ("com.tesk.pkg.X");
    ASSERT_TRUE (record->mInstalled);
    // Collection is a separate step run on the found record; mFiles and mDirectories are checked
    // only after it.
    record->CheckFilesAndDirectories();

    // Receipt paths are relative; the record reports them joined to the receipt's volume, which
    // the sandbox reports with a trailing slash.
    auto full = [&] (const juce::String& relative) { return sandbox.volume() + relative; };
    EXPECT_EQ (items (record->mDirectories),
               items (juce::StringArray (full (plugin), full (plugin + "/Contents"),
                                         full ("Library/Application Support/TESK/X"))));
    // Files keep the tool's order; a vanished one is still listed; names are not trimmed. A
    // listed name with a control character is never taken (the folder's walk drops "Icon\r").
    EXPECT_EQ (items (record->mFiles),
               items (juce::StringArray (full (plugin + "/Contents/x.so"),
                                         full ("Library/Application Support/TESK/X/gone.txt"),
                                         full ("Library/Application Support/TESK/X/ x.preset "))));
}

// The tag is mPackage with ' ' and ':' replaced by '_', so "A B:C" selects "A_B_C"; the lower-case
// element and the second A_B_C element are both ignored, and of the listed paths only those that
// exist are kept, <f> as files and <d> as directories.
TEST (InstalledPackage, CollectsExistingExtraPathsUnderTheMappedTag)
{
    ReceiptSandbox sandbox;
    auto file = sandbox.makeFile ("extra/settings");
    auto dir = sandbox.makeDirectory ("extra/cache");
    auto decoy = sandbox.makeFile ("extra/decoy");

    InstalledPackageDatabase record;
    record.mPackage = "A B:C";

    // Without the resource file nothing is added and no error is raised.
    record.CheckOtherFilesAndDirectories(); // no OtherFiles.xml: nothing
    EXPECT_TRUE (record.mFiles.isEmpty() && record.mDirectories.isEmpty());

    sandbox.writeResource ("OtherFiles.xml", "<OtherFiles>\n"
                                             "  <a_b_c><f>" +
                                                 decoy.getFullPathName() +
                                                 "</f></a_b_c>\n"
                                                 "  <A_B_C>\n"
                                                 "    <f>" +
                                                 file.getFullPathName() +
                                                 "</f>\n"
                                                 "    <f>" +
                                                 sandbox.volume() +
                                                 "extra/missing</f>\n"
                                                 "    <d>" +
                                                 dir.getFullPathName() +
                                                 "</d>\n"
                                                 "  </A_B_C>\n"
                                                 "  <A_B_C><f>" +
                                                 decoy.getFullPathName() +
                                                 "</f></A_B_C>\n"
                                                 "</OtherFiles>\n");
    record.CheckOtherFilesAndDirectories();
    EXPECT_EQ (items (record.mFiles), items (juce::StringArray (file.getFullPathName())));
    EXPECT_EQ (items (record.mDirectories), items (juce::StringArray (dir.getFullPathName())));
}

TEST (InstalledPackage, MatchesProtectedDirectoriesIgnoringCase)
{
    ReceiptSandbox sandbox;
    InstalledPackageDatabase record;
    // Before SystemPath.xml exists not even the root is protected.
    EXPECT_FALSE (record.IsSystemPath ("/")); // no SystemPath.xml protects nothing

    sandbox.writeResource ("SystemPath.xml", "<SystemPath><p>/Library/Audio</p><p>/Users/Shared/</p>"
                                             "<p>/opt<b/></p><p></p></SystemPath>");
    // Whole entries match, ignoring letter case and a trailing slash on either side; a child or a
    // parent of a protected folder does not match, "/opt" is not protected by the entry that also
    // holds an element, and the empty entry does not make the empty path protected.
    const std::pair<const char*, bool> cases[] = {
        { "/Library/Audio", true },
        { "/library/AUDIO", true },
        { "/Library/Audio/", true },
        { "/users/shared", true },
        { "/Library/Audio/VST", false },
        { "/Library", false },
        { "/opt", false },
        { "", false },
    };
    for (auto& [path, expected] : cases)
        EXPECT_EQ (record.IsSystemPath (path), expected) << path;
}

TEST (InstalledPackage, ShippedSystemPathListProtectsTheSharedFolders)
{
    // The resources beside the test executable, as they ship.
    InstalledPackageDatabase record;
    // Reads the SystemPath.xml beside the test executable, so a shipped list that lost one of
    // these shared folders fails here.
    for (auto* path : { "/", "/Applications", "/Library", "/Library/Application Support",
                        "/Library/Application Support/TESK", "/Library/Audio", "/Library/Audio/Plug-Ins",
                        "/Library/Audio/Plug-Ins/Components", "/Library/Audio/Plug-Ins/VST",
                        "/Library/Audio/Plug-Ins/VST3", "/usr", "/usr/local" })
        EXPECT_TRUE (record.IsSystemPath (path)) << path;

    EXPECT_FALSE (record.IsSystemPath ("/Library/Audio/Plug-Ins/VST3/Corvina.vst3"));
}

TEST (InstalledPackage, ListingMatchesEachCandidateAsAWholeExpression)
{
    // Plain candidates are compared without the expression engine; the answers stay the engine's:
    // "." takes any one byte but a line end, and the first listed identifier wins.
    const InstalledReceiptListing listing (
        juce::StringArray ({ "jp\rco", "com-tesk.pkg.X", "com.tesk.pkg.X", "com.tesk.pkg.Xy", "ab" }));
    // The candidate must match a whole identifier and the first listed match wins:
    // "com.tesk.pkg.X" hits "com-tesk.pkg.X", escaped dots hit only the real one, a trailing "."
    // needs one more byte ("Xy"), "jp.co" cannot cross the "\r" of "jp\rco", ".." and "a+b" both
    // give "ab", and the invalid expression gives "".
    const std::pair<const char*, const char*> cases[] = {
        { "com.tesk.pkg.X", "com-tesk.pkg.X" },
        { "com\\.tesk\\.pkg\\.X", "com.tesk.pkg.X" },
        { "com.tesk.pkg.X.", "com.tesk.pkg.Xy" },
        { "com.tesk.pkg", "" },
        { "jp.co", "" },
        { "..", "ab" },
        { "a+b", "ab" },
        { "My [Synth", "" },
    };
    for (auto& [candidate, expected] : cases)
        EXPECT_EQ (listing.firstMatch (candidate), juce::String (expected)) << candidate;
}

TEST (InstalledPackage, ReceiptToolStandInAnswersLikeTheSystemTool)
{
    ReceiptSandbox sandbox;
    sandbox.registerReceipt ("com.tesk.pkg.B", "1.2.0", { "Library/B", "Library/B/b.txt" });
    sandbox.registerReceipt ("com.tesk.pkg.A", "3.0", {});

    // The expression must match a whole identifier, and matches come back sorted: A before B
    // although B was registered first.
    EXPECT_EQ (ToolRunner::run ("pkgutil", { "--pkgs=com\\.tesk\\..*" }).lines,
               juce::StringArray ({ "com.tesk.pkg.A", "com.tesk.pkg.B" }));
    EXPECT_TRUE (ToolRunner::run ("pkgutil", { "--pkgs=pkg" }).lines.isEmpty()); // whole identifiers only

    auto info = ToolRunner::run ("pkgutil", { "--pkg-info", "com.tesk.pkg.B" });
    // --pkg-info gives five lines; location and install time vary, so only their prefixes are
    // checked.
    ASSERT_EQ (info.lines.size(), 5);
    EXPECT_EQ (info.lines[0], "package-id: com.tesk.pkg.B");
    EXPECT_EQ (info.lines[1], "version: 1.2.0");
    EXPECT_EQ (info.lines[2], "volume: " + sandbox.volume());
    EXPECT_TRUE (info.lines[3].startsWith ("location:"));
    EXPECT_TRUE (info.lines[4].startsWith ("install-time: "));

    EXPECT_EQ (ToolRunner::run ("pkgutil", { "--files", "com.tesk.pkg.B" }).lines,
               juce::StringArray ({ "Library/B", "Library/B/b.txt" }));

    // A path is answered with every receipt that lists it, letter case aside as on the volume.
    sandbox.registerReceipt ("com.tesk.pkg.C", "2.0", { "library/b" });
    // The second spelling differs in case and has a trailing slash, yet both match B's "Library/B"
    // and C's "library/b": three heading lines, then B's three lines, a line between, and C's
    // three make ten.
    for (auto* path : { "Library/B", "LIBRARY/B/" })
    {
        auto info = ToolRunner::run ("pkgutil", { "--file-info", sandbox.volume() + path });
        ASSERT_EQ (info.lines.size(), 10) << path;
        EXPECT_EQ (info.lines[0], "volume: /");
        EXPECT_EQ (info.lines[1], "path: " + sandbox.volume() + path);
        EXPECT_EQ (info.lines[2], "");
        EXPECT_EQ (info.lines[3], "pkgid: com.tesk.pkg.B");
        EXPECT_EQ (info.lines[4], "pkg-version: 1.2.0");
        EXPECT_TRUE (info.lines[5].startsWith ("install-time: "));
        EXPECT_EQ (info.lines[7], "pkgid: com.tesk.pkg.C");
    }
    // A path no receipt lists gets just the volume and path lines, with no blank line, and still
    // exits 0.
    auto unlisted = ToolRunner::run ("pkgutil", { "--file-info", sandbox.volume() + "Library/C" });
    EXPECT_EQ (unlisted.lines.joinIntoString ("\n"), "volume: /\npath: " + sandbox.volume() + "Library/C");
    EXPECT_EQ (unlisted.exitStatus, 0);

    auto forget = ToolRunner::run ("pkgutil", { "--forget", "com.tesk.pkg.B" });
    EXPECT_EQ (forget.lines, juce::StringArray ("Forgot package 'com.tesk.pkg.B' on '/'."));
    // B is forgotten and C lists only "library/b", so b.txt now gets only the two heading lines.
    EXPECT_EQ (
        ToolRunner::run ("pkgutil", { "--file-info", sandbox.volume() + "Library/B/b.txt" }).lines.size(), 2);

    // Each command about a forgotten identifier exits 1 and prints nothing.
    for (auto* command : { "--pkg-info", "--files", "--forget" })
    {
        auto unknown = ToolRunner::run ("pkgutil", { command, "com.tesk.pkg.B" });
        EXPECT_EQ (unknown.exitStatus, 1) << command;
        EXPECT_TRUE (unknown.lines.isEmpty()) << command;
    }
}

TEST (InstalledPackage, ReceiptToolStandInSeesReceiptsWrittenBesideIt)
{
    // The tool answers from an index it keeps; receipts that others write or replace in its folder
    // (as a file put in place) count at once, in every kind of question.
    ReceiptSandbox sandbox;
    sandbox.registerReceipt ("com.tesk.pkg.A", "1.0", { "Library/A" });
    auto write = [&] (const juce::String& file, const juce::String& id, const juce::String& version,
                      const juce::String& listed)
    {
        // Writes a receipt under a file name unrelated to its identifier, straight into the
        // receipts folder, so the tool only knows it if it notices the change on its own.
        sandbox.receipts.getChildFile (file).replaceWithText (
            "{\"package-id\": \"" + id + "\", \"version\": \"" + version + "\", \"volume\": \"" +
                sandbox.volume() + "\", \"files\": [\"" + listed + "\"]}",
            false, false, nullptr);
    };

    // Each round replaces the same file with a new version and file list, so an index kept from
    // the first round would fail rounds 1 and 2.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const auto version = "2." + juce::String (round);
        write ("other-name.json", "com.tesk.pkg.Z", version, "Library/Z" + juce::String (round));

        EXPECT_EQ (ToolRunner::run ("pkgutil", { "--pkgs" }).lines,
                   juce::StringArray ({ "com.tesk.pkg.A", "com.tesk.pkg.Z" }));
        EXPECT_EQ (ToolRunner::run ("pkgutil", { "--pkg-info", "com.tesk.pkg.Z" }).lines[1],
                   "version: " + version);
        EXPECT_EQ (ToolRunner::run ("pkgutil", { "--files", "com.tesk.pkg.Z" }).lines,
                   juce::StringArray ("Library/Z" + juce::String (round)));
        auto info = ToolRunner::run (
            "pkgutil", { "--file-info", sandbox.volume() + "Library/Z" + juce::String (round) });
        EXPECT_TRUE (info.lines.contains ("pkgid: com.tesk.pkg.Z"));
    }

    // Deleting the file removes Z from the listing, and --files for it then exits 1 like any
    // unknown package.
    ASSERT_TRUE (sandbox.receipts.getChildFile ("other-name.json").deleteFile());
    EXPECT_EQ (ToolRunner::run ("pkgutil", { "--pkgs" }).lines, juce::StringArray ("com.tesk.pkg.A"));
    EXPECT_EQ (ToolRunner::run ("pkgutil", { "--files", "com.tesk.pkg.Z" }).exitStatus, 1);
}

TEST (InstalledPackage, ReceiptToolStandInChecksPackageSignatures)
{
    TestSupport::TemporaryDir tmp;
    // Only the sandbox's tools on PATH are needed; no receipts are registered here.
    TestSupport::ScopedPathPrefix path (TestSupport::sandboxBinDir());

    auto makePackage = [&] (const juce::String& name, const juce::String& info)
    {
        auto dir = tmp / name;
        dir.getChildFile ("payload/Library").createDirectory();
        dir.getChildFile ("package-info").replaceWithText (info, false, false, nullptr);
        auto package = tmp / (name + ".pkg");
        // The package is a plain tar with package-info and payload at its top level; the signer
        // line in package-info decides the check's answer.
        ToolRunner::run ("tar", { "-cf", package.getFullPathName(), "-C", dir.getFullPathName(),
                                  "package-info", "payload" });
        return package.getFullPathName();
    };

    auto signedResult = ToolRunner::run (
        "pkgutil",
        { "--check-signature",
          makePackage ("Signed", "identifier: Corvina\nversion: 1.2.0\nsigner: TESK Test Signer\n") });
    // A signer line gives exit 0 and a chain naming that signer; without one the status reads "no
    // signature" and exit is 1, as it is for a path with no file.
    EXPECT_EQ (signedResult.exitStatus, 0);
    EXPECT_EQ (
        signedResult.lines,
        juce::StringArray ({ "Package \"Signed.pkg\":",
                             "   Status: signed by a developer certificate issued by Apple for distribution",
                             "   Certificate Chain:", "    1. TESK Test Signer" }));

    auto unsignedResult =
        ToolRunner::run ("pkgutil", { "--check-signature",
                                      makePackage ("Unsigned", "identifier: Corvina\nversion: 1.2.0\n") });
    EXPECT_EQ (unsignedResult.exitStatus, 1);
    EXPECT_EQ (unsignedResult.lines[1], "   Status: no signature");

    auto unreadable =
        ToolRunner::run ("pkgutil", { "--check-signature", (tmp / "none.pkg").getFullPathName() });
    EXPECT_EQ (unreadable.exitStatus, 1);
}
