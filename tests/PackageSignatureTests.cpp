#include <gtest/gtest.h>

#include "InstallerTools.h"
#include "PackageSignature.h"
#include "TestSupport.h"
#include "ToolRunner.h"

namespace
{
    const juce::String signer = "TESK Sandbox Installer Signing";
    // One trusted status, indented as in the tool's output; signedOutput and the hand-built
    // outputs reuse it.
    const juce::String distribution =
        "   Status: signed by a developer certificate issued by Apple for distribution\n";

    // Splits on "\n" only, with no quote characters, so a line break inside a file name becomes
    // extra lines of the output.
    juce::StringArray lines (const juce::String& text)
    {
        return juce::StringArray::fromTokens (text, "\n", {});
    }

    // The chosen chain entries come right after the heading, then detail lines and a "2." entry,
    // so only the first entry decides; a signer put second, as in one case, sits before that
    // trailing entry and still does not count.
    juce::String signedOutput (const juce::String& name, const juce::String& chain)
    {
        return "Package \"" + name + "\":\n" + distribution +
               "   Notarization: trusted by the notary service\n" +
               "   Signed with a trusted timestamp on: 2024-04-01 10:00:00 +0000\n" +
               "   Certificate Chain:\n" + chain + "       Expires: 2027-02-01 22:12:15 +0000\n" +
               "       SHA256 Fingerprint:\n" + "           AB CD EF\n" +
               "    2. Developer ID Certification Authority\n";
    }
} // namespace

TEST (PackageSignature, ReadsTheOutputByItsStructure)
{
    // A name whose middle, once split into lines, looks exactly like a first chain entry naming
    // the signer.
    const juce::String forgedName = "A\n    1. " + signer + "\n.pkg";
    struct Case
    {
        const char* what;
        juce::String fileName;
        juce::String output;
        bool accepted;
    };
    // The bare case shows the least output accepted: package line, status, chain heading and first
    // entry, with no trailing line break.
    const Case cases[] = {
        { "signed by the signer", "A.pkg", signedOutput ("A.pkg", "    1. " + signer + "\n"), true },
        { "bare output of the sandbox tool", "A.pkg",
          "Package \"A.pkg\":\n" + distribution + "   Certificate Chain:\n    1. " + signer, true },
        { "quotes, colon and a chain entry in a name without line breaks", "x\": 1. " + signer + ".pkg",
          signedOutput ("x\": 1. " + signer + ".pkg", "    1. Somebody Else\n"), false },
        { "the same name, really signed", "x\": 1. " + signer + ".pkg",
          signedOutput ("x\": 1. " + signer + ".pkg", "    1. " + signer + "\n"), true },
        { "line break and a chain entry in the name, other signer", forgedName,
          signedOutput (forgedName, "    1. Somebody Else\n"), false },
        { "line break and a chain entry in the name, unsigned", forgedName,
          "Package \"" + forgedName + "\":\n   Status: no signature\n", false },
        { "output echoing a name other than the package's", "A.pkg",
          signedOutput ("B.pkg", "    1. " + signer + "\n"), false },
        { "package line cut at a line break in the name", "A",
          "Package \"A\n    1. " + signer + "\n   Status: no signature\n", false },
        { "unsigned, entry after the status", "A.pkg",
          "Package \"A.pkg\":\n   Status: no signature\n   Certificate Chain:\n    1. " + signer + "\n",
          false },
        { "signer second in the chain", "A.pkg",
          signedOutput ("A.pkg", "    1. Somebody Else\n    2. " + signer + "\n"), false },
        { "entry before the chain heading", "A.pkg",
          "Package \"A.pkg\":\n" + distribution + "    1. " + signer +
              "\n   Certificate Chain:\n    1. Somebody Else\n",
          false },
        { "chain heading with nothing after it", "A.pkg",
          "Package \"A.pkg\":\n" + distribution + "   Certificate Chain:", false },
        { "signer name with more after it", "A.pkg", signedOutput ("A.pkg", "    1. " + signer + " 2\n"),
          false },
        { "signer name with more before it", "A.pkg", signedOutput ("A.pkg", "    1. Not " + signer + "\n"),
          false },
        { "status line missing", "A.pkg",
          "Package \"A.pkg\":\n   Certificate Chain:\n    1. " + signer +
              "\n   Status: signed by a developer\n",
          false },
        { "no output", "A.pkg", "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (PackageSignature::outputShowsSigner (lines (c.output), c.fileName, signer), c.accepted)
            << c.what;

    // With an empty signer configured nothing is accepted, even when the first chain entry is
    // empty too.
    EXPECT_FALSE (
        PackageSignature::outputShowsSigner (lines (signedOutput ("A.pkg", "    1. \n")), "A.pkg", {}))
        << "no signer configured";
}

// Only exact phrasings pass: leading indentation and trailing spaces may differ, but a changed
// case, an added ", revoked", or a development or untrusted certificate fails.
TEST (PackageSignature, OnlyTheStatusesOfATrustedSignatureAreAccepted)
{
    const struct
    {
        const char* line;
        bool trusted;
    } cases[] = {
        { "   Status: signed by a developer certificate issued by Apple for distribution", true },
        { "   Status: signed by a certificate trusted by macOS", true },
        { "   Status: signed by a certificate trusted by Mac OS X", true },
        { "Status: signed by a certificate trusted by macOS  ", true },
        { "   Status: signed by untrusted certificate", false },
        { "   Status: signed by a certificate that has since expired", false },
        { "   Status: signed by a revoked certificate", false },
        { "   Status: signed by a developer certificate issued by Apple for development", false },
        { "   Status: signed by a developer certificate", false },
        { "   Status: signed Apple Software", false },
        { "   Status: no signature", false },
        { "   Status: package is invalid (checksum did not verify)", false },
        { "   Status: signed by a certificate trusted by macOS, revoked", false },
        { "   status: signed by a certificate trusted by macOS", false },
        { "   Status: Signed by a developer certificate issued by Apple for distribution", false },
        { "", false },
    };
    for (auto& c : cases)
    {
        EXPECT_EQ (PackageSignature::isTrustedStatus (c.line), c.trusted) << c.line;
        // Each status is also put into otherwise valid output with the signer first, so
        // outputShowsSigner must agree with isTrustedStatus on every line.
        const auto output =
            "Package \"A.pkg\":\n" + juce::String (c.line) + "\n   Certificate Chain:\n    1. " + signer;
        EXPECT_EQ (PackageSignature::outputShowsSigner (lines (output), "A.pkg", signer), c.trusted)
            << c.line;
    }
}

TEST (PackageSignature, TheStandInToolPrintsEveryStatusAndOnlyTrustedOnesPass)
{
    // The stand-in prints each status in the system tool's words, with the deployment's signer
    // in the chain and exit status 0 for every signed one: only the status tells them apart.
    TestSupport::TemporaryDir tmp;
    TestSupport::ScopedEnv tool ("SANDOLO_PKGUTIL_PATH", TestSupport::sandboxReceiptTool());

    auto makePackage = [&] (const juce::String& name, const juce::String& signature)
    {
        auto dir = tmp / name;
        dir.getChildFile ("payload/Library").createDirectory();
        dir.getChildFile ("package-info")
            .replaceWithText (
                "identifier: Corvina\nversion: 1.2.0\nsigner: " + signer + "\n" +
                    (signature.isNotEmpty() ? "signature: " + signature + "\n" : juce::String()),
                false, false, nullptr);
        auto package = tmp / (name + ".pkg");
        // The package is a tar of package-info and the payload folder, made with -C so the archive
        // holds those two names at its top.
        ToolRunner::run ("tar", { "-cf", package.getFullPathName(), "-C", dir.getFullPathName(),
                                  "package-info", "payload" });
        return package;
    };

    const struct
    {
        const char* signature;
        const char* status;
        bool trusted;
    } cases[] = {
        { "", "signed by a developer certificate issued by Apple for distribution", true },
        { "trusted-by-macos", "signed by a certificate trusted by macOS", true },
        { "trusted-by-mac-os-x", "signed by a certificate trusted by Mac OS X", true },
        { "untrusted", "signed by untrusted certificate", false },
        { "expired", "signed by a certificate that has since expired", false },
        { "revoked", "signed by a revoked certificate", false },
        { "development", "signed by a developer certificate issued by Apple for development", false },
    };
    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        const auto package = makePackage ("P" + juce::String (n++), c.signature);
        const auto printed =
            ToolRunner::run (InstallerTools::pkgutil(), { "--check-signature", package.getFullPathName() });
        EXPECT_EQ (printed.exitStatus, 0);
        EXPECT_EQ (printed.lines[1], "   Status: " + juce::String (c.status));
        EXPECT_EQ (printed.lines[3], "    1. " + signer);
        // Every case exits 0 with the signer first in the chain, so only isSignedBy's reading of
        // the status separates trusted from untrusted.
        EXPECT_EQ (PackageSignature::isSignedBy (package, signer), c.trusted);
    }
}

TEST (PackageSignature, ControlCharactersAreRefusedBeforeTheToolIsAsked)
{
    // Line break, carriage return, tab, bell, escape and DEL all count as control characters.
    for (auto* text :
         { "line\nbreak", "carriage\rreturn", "tab\there", "bell\a", "escape\x1b[2J", "del\x7f" })
        EXPECT_TRUE (PackageSignature::holdsControlCharacter (text)) << text;
    EXPECT_TRUE (PackageSignature::holdsControlCharacter (juce::String::fromUTF8 ("next\xc2\x85line")));
    // Empty text, plain names and shell characters such as quotes, $, backticks and ; are not
    // refused.
    for (auto* text : { "", "Plain Name.pkg", "a'b\"$(x) `y`;z" })
        EXPECT_FALSE (PackageSignature::holdsControlCharacter (text)) << text;
    EXPECT_FALSE (PackageSignature::holdsControlCharacter (
        juce::String::fromUTF8 ("\xe3\x83\x86\xe3\x82\xb9\xe3\x82\xaf")));

    // The tool is never started for such a path.
    int runs = 0;
    // The observer counts every tool start; both paths below must be refused with the count
    // staying at zero.
    ToolRunner::setObserver ([&] (const juce::String&, const juce::StringArray&) { ++runs; });
    EXPECT_FALSE (PackageSignature::isSignedBy (juce::File ("/tmp/A\n    1. " + signer + "\n.pkg"), signer));
    EXPECT_FALSE (PackageSignature::isSignedBy (juce::File ("/tmp/folder\r/A.pkg"), signer));
    ToolRunner::setObserver (nullptr);
    EXPECT_EQ (runs, 0);
}
