#include <gtest/gtest.h>

#include "PackageSignature.h"
#include "ToolRunner.h"

namespace
{
    const juce::String signer = "TESK Sandbox Installer Signing";

    juce::StringArray lines (const juce::String& text)
    {
        return juce::StringArray::fromTokens (text, "\n", {});
    }

    juce::String signedOutput (const juce::String& name, const juce::String& chain)
    {
        return "Package \"" + name + "\":\n" +
               "   Status: signed by a developer certificate issued for distribution\n" +
               "   Notarization: trusted by the notary service\n" +
               "   Signed with a trusted timestamp on: 2024-04-01 10:00:00 +0000\n" +
               "   Certificate Chain:\n" + chain + "       Expires: 2027-02-01 22:12:15 +0000\n" +
               "       SHA256 Fingerprint:\n" + "           AB CD EF\n" +
               "    2. Developer ID Certification Authority\n";
    }
} // namespace

TEST (PackageSignature, ReadsTheOutputByItsStructure)
{
    const juce::String forgedName = "A\n    1. " + signer + "\n.pkg";
    struct Case
    {
        const char* what;
        juce::String fileName;
        juce::String output;
        bool accepted;
    };
    const Case cases[] = {
        { "signed by the signer", "A.pkg", signedOutput ("A.pkg", "    1. " + signer + "\n"), true },
        { "bare output of the sandbox tool", "A.pkg",
          "Package \"A.pkg\":\n   Status: signed by a developer certificate\n   Certificate Chain:\n    1. " +
              signer,
          true },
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
          "Package \"A.pkg\":\n   Status: signed by a developer certificate\n    1. " + signer +
              "\n   Certificate Chain:\n    1. Somebody Else\n",
          false },
        { "chain heading with nothing after it", "A.pkg",
          "Package \"A.pkg\":\n   Status: signed by a developer certificate\n   Certificate Chain:", false },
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

    EXPECT_FALSE (
        PackageSignature::outputShowsSigner (lines (signedOutput ("A.pkg", "    1. \n")), "A.pkg", {}))
        << "no signer configured";
}

TEST (PackageSignature, ControlCharactersAreRefusedBeforeTheToolIsAsked)
{
    for (auto* text :
         { "line\nbreak", "carriage\rreturn", "tab\there", "bell\a", "escape\x1b[2J", "del\x7f" })
        EXPECT_TRUE (PackageSignature::holdsControlCharacter (text)) << text;
    EXPECT_TRUE (PackageSignature::holdsControlCharacter (juce::String::fromUTF8 ("next\xc2\x85line")));
    for (auto* text : { "", "Plain Name.pkg", "a'b\"$(x) `y`;z" })
        EXPECT_FALSE (PackageSignature::holdsControlCharacter (text)) << text;
    EXPECT_FALSE (PackageSignature::holdsControlCharacter (
        juce::String::fromUTF8 ("\xe3\x83\x86\xe3\x82\xb9\xe3\x82\xaf")));

    // The tool is never started for such a path.
    int runs = 0;
    ToolRunner::setObserver ([&] (const juce::String&, const juce::StringArray&) { ++runs; });
    EXPECT_FALSE (PackageSignature::isSignedBy (juce::File ("/tmp/A\n    1. " + signer + "\n.pkg"), signer));
    EXPECT_FALSE (PackageSignature::isSignedBy (juce::File ("/tmp/folder\r/A.pkg"), signer));
    ToolRunner::setObserver (nullptr);
    EXPECT_EQ (runs, 0);
}
