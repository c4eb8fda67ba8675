#pragma once

/*  Paths of the tools that package removal runs with administrator rights, shared by the hub and
    by its privileged helper (which accepts these tools and no others). Plain C++, no JUCE, so the
    helper stays small.
*/

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace RemovalTools
{
    constexpr const char* rm = "/bin/rm";
    constexpr const char* ls = "/bin/ls";
    constexpr const char* rmdir = "/bin/rmdir";
    constexpr const char* echo = "/bin/echo";

    /** The receipt tool where the system keeps it; used to forget a receipt. */
    constexpr const char* systemReceiptTool = "/usr/sbin/pkgutil";

    /** The receipt tool for queries, looked up on PATH (the sandbox puts its stand-in first). */
    constexpr const char* receiptQueryTool = "pkgutil";

    /** Folder of the legacy receipt bundles; the only recursive removal happens inside it. */
    constexpr const char* legacyReceiptsDir = "/Library/Receipts/";

    /** At most this many files per privileged "rm" run. */
    constexpr int maxFilesPerRemoval = 50;

    /** The receipt tool used to forget receipts.

        With overrides allowed (an unprivileged hub or helper): SANDOLO_PKGUTIL_PATH when set,
        else systemReceiptTool when it exists, else the first "pkgutil" on PATH (the sandbox's
        stand-in). Without overrides (a helper running with elevated rights): systemReceiptTool. */
    inline std::string receiptToolPath (bool allowOverrides)
    {
        if (! allowOverrides)
            return systemReceiptTool;

        if (auto* overridePath = std::getenv ("SANDOLO_PKGUTIL_PATH");
            overridePath != nullptr && *overridePath == '/')
            return overridePath;

        if (access (systemReceiptTool, X_OK) == 0)
            return systemReceiptTool;

        if (auto* path = std::getenv ("PATH"))
        {
            std::string dirs (path);
            size_t start = 0;
            while (start <= dirs.size())
            {
                auto end = dirs.find (':', start);
                if (end == std::string::npos)
                    end = dirs.size();
                auto dir = dirs.substr (start, end - start);
                if (! dir.empty() && dir[0] == '/')
                {
                    auto candidate = dir + "/" + receiptQueryTool;
                    if (access (candidate.c_str(), X_OK) == 0)
                        return candidate;
                }
                start = end + 1;
            }
        }
        return systemReceiptTool;
    }
} // namespace RemovalTools
