#pragma once

#include <juce_core/juce_core.h>

#include "RemovalTools.h"

#if ! JUCE_MAC
#include <unistd.h>
#endif

/** Where the tools that mount disk images and run installer packages are.

    On macOS these are the system's own tools at their fixed paths. Elsewhere the sandbox's
    stand-ins are used: plain names looked up on PATH (the sandbox puts its bin folder first),
    except the receipt tool, which SANDOLO_PKGUTIL_PATH names, and an installer application that
    SANDOLO_INSTALLER_APP may name.

    All functions may be called from any thread.
*/
namespace InstallerTools
{
#if JUCE_MAC
    inline juce::String hdiutil()
    {
        return "/usr/bin/hdiutil";
    }
    inline juce::String osascript()
    {
        return "/usr/bin/osascript";
    }
    inline juce::String pkgutil()
    {
        return "/usr/sbin/pkgutil";
    }

    /** The command-line installer as written inside the privileged shell command. */
    inline juce::String installer()
    {
        return "/usr/sbin/installer";
    }

    /** The graphical installer application's executable. */
    inline juce::File installerApplication()
    {
        return juce::File ("/System/Library/CoreServices/Installer.app/Contents/MacOS/Installer");
    }
#else
    inline juce::String hdiutil()
    {
        return "hdiutil";
    }
    inline juce::String osascript()
    {
        return "osascript";
    }
    /** The receipt tool, which also checks package signatures: never from PATH, since its
        answer decides what runs with administrator rights (see RemovalTools::receiptTool). */
    inline juce::String pkgutil()
    {
        return juce::String::fromUTF8 (RemovalTools::receiptTool().c_str());
    }
    inline juce::String installer()
    {
        return "installer";
    }

    /** SANDOLO_INSTALLER_APP when set, otherwise an executable "Installer" on PATH; a file that
        does not exist when neither is there, so that packages are opened with the desktop's
        default application instead. */
    inline juce::File installerApplication()
    {
        auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("SANDOLO_INSTALLER_APP", {});
        if (fromEnvironment.isNotEmpty())
            return juce::File (fromEnvironment);

        auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        for (auto& dir : juce::StringArray::fromTokens (path, ":", {}))
        {
            if (! juce::File::isAbsolutePath (dir))
                continue;
            auto candidate = juce::File (dir).getChildFile ("Installer");
            if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }
        return juce::File ("/nonexistent/Installer");
    }
#endif

    /** The folder the receipt tool keeps its receipts in: one file per installed package, so a
        change there is a change of what is installed. */
    inline juce::String receiptsFolder()
    {
#if JUCE_MAC
        return "/var/db/receipts";
#else
        // As the sandbox's receipt tool finds it.
        auto configured = juce::SystemStats::getEnvironmentVariable ("SANDOLO_RECEIPTS_DIR", {});
        if (configured.isNotEmpty())
            return configured;
        auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        if (dataHome.isEmpty())
            dataHome = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                           .getChildFile (".local/share")
                           .getFullPathName();
        return juce::File (dataHome).getChildFile ("sandolo-sandbox/receipts").getFullPathName();
#endif
    }
} // namespace InstallerTools
