#include "PackageSignature.h"

#include "InstallerTools.h"
#include "ToolRunner.h"

bool PackageSignature::holdsControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return true;
    }
    return false;
}

bool PackageSignature::isTrustedStatus (const juce::String& line)
{
    // Word for word: "signed by untrusted certificate", "signed by a certificate that has since
    // expired", a revoked one, "no signature" and any wording not known here are all refused.
    const auto status = line.trim();
    for (auto* trusted : { "Status: signed by a developer certificate issued by Apple for distribution",
                           "Status: signed by a certificate trusted by macOS",
                           "Status: signed by a certificate trusted by Mac OS X" })
        if (status == trusted)
            return true;
    return false;
}

bool PackageSignature::outputShowsSigner (const juce::StringArray& lines, const juce::String& fileName,
                                          const juce::String& signer)
{
    if (signer.isEmpty() || holdsControlCharacter (fileName) || lines.size() < 4)
        return false;

    // The first line is the whole echo of the name; nothing after it comes from the package.
    if (lines[0] != "Package \"" + fileName + "\":")
        return false;

    if (! isTrustedStatus (lines[1]))
        return false;

    for (int i = 2; i + 1 < lines.size(); ++i)
        if (lines[i].trim() == "Certificate Chain:")
            return lines[i + 1].trim() == "1. " + signer;

    return false;
}

bool PackageSignature::isSignedBy (const juce::File& package, const juce::String& signer)
{
    const auto path = package.getFullPathName();
    if (signer.isEmpty() || holdsControlCharacter (path))
        return false;

    const auto result = ToolRunner::run (InstallerTools::pkgutil(), { "--check-signature", path });
    if (! result.started || result.exitStatus != 0)
        return false;

    return outputShowsSigner (result.lines, package.getFileName(), signer);
}
