#pragma once

#include <juce_core/juce_core.h>

/** Whether an installer package carries a given signer, as the receipt tool's signature check
    reports it. This is the one check every package passes before it is installed or opened:
    first installations, updates and the hub's own update.

    The tool prints the package's name before anything else, so a name is text the tool echoes
    back; its output is therefore read by its structure, never searched:

        Package "NAME":
           Status: signed by a developer certificate issued by Apple for distribution
           (further lines of the tool's own)
           Certificate Chain:
            1. SIGNER
            ...

    A name or path holding a control character could forge further lines, so such a package is
    refused before the tool is asked at all. Any thread.
*/
namespace PackageSignature
{
    /** True when the text holds a control character (C0, DEL or C1). */
    bool holdsControlCharacter (const juce::String& text);

    /** True when the line is, apart from the white space around it, one of the statuses the tool
        prints for a trusted signature: "Status: signed by a developer certificate issued by Apple
        for distribution", or "Status: signed by a certificate trusted by macOS" (older systems:
        "... by Mac OS X"). Every other status is refused: an untrusted, expired or revoked
        certificate, a development one, no signature, and any wording not known. */
    bool isTrustedStatus (const juce::String& line);

    /** True when the tool's output lines (line ends removed), printed for the package file named
        `fileName`, give a trusted status (isTrustedStatus) and a certificate chain that begins
        with exactly `signer`. */
    bool outputShowsSigner (const juce::StringArray& lines, const juce::String& fileName,
                            const juce::String& signer);

    /** Runs the receipt tool's signature check on the package and reads its output. False when
        the signer is empty, the path holds a control character, or the tool does not report
        that signer first. */
    bool isSignedBy (const juce::File& package, const juce::String& signer);
} // namespace PackageSignature
