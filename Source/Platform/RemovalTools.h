#pragma once

/*  Paths of the tools that package removal runs with administrator rights, shared by the hub and
    by its privileged helper (which accepts these tools and no others). Plain C++, no JUCE, so the
    helper stays small.
*/

#include <cstdlib>
#include <string>

namespace RemovalTools
{
    constexpr const char* rm = "/bin/rm";
    constexpr const char* ls = "/bin/ls";
    constexpr const char* rmdir = "/bin/rmdir";
    constexpr const char* echo = "/bin/echo";

    /** The receipt tool where the system keeps it. */
    constexpr const char* systemReceiptTool = "/usr/sbin/pkgutil";

    /** Folder of the legacy receipt bundles; the only recursive removal happens inside it. */
    constexpr const char* legacyReceiptsDir = "/Library/Receipts/";

    /** At most this many files per privileged "rm" run. */
    constexpr int maxFilesPerRemoval = 50;

    /** The receipt tool, always by absolute path: what it lists is what root removes, so the
        user's PATH must never choose it.

        On macOS, and for a helper running with rights its client does not have, it is the
        system's tool. Elsewhere the system has none; the sandbox's stand-in is named by
        SANDOLO_PKGUTIL_PATH (an absolute path, set by the sandbox and the tests), and without
        that setting the system path is used, which then simply finds no receipts. */
    inline std::string receiptTool (bool allowOverride = true)
    {
#if defined(__APPLE__)
        (void)allowOverride;
        return systemReceiptTool;
#else
        if (allowOverride)
            if (auto* configured = std::getenv ("SANDOLO_PKGUTIL_PATH");
                configured != nullptr && *configured == '/')
                return configured;
        return systemReceiptTool;
#endif
    }
} // namespace RemovalTools
