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

bool PackageSignature::outputShowsSigner (const juce::StringArray& lines, const juce::String& fileName,
                                          const juce::String& signer)
{
    if (signer.isEmpty() || holdsControlCharacter (fileName) || lines.size() < 4)
        return false;

    // The first line is the whole echo of the name; nothing after it comes from the package.
    if (lines[0] != "Package \"" + fileName + "\":")
        return false;

    if (! lines[1].trimStart().startsWith ("Status: signed "))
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
