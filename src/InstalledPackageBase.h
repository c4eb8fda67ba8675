#pragma once

#include <juce_core/juce_core.h>

#include <string>

class CAuth;

/** The installed state of one product package as the system's installer receipts describe it:
    whether it is installed, which version and, when it is to be removed, its files and
    directories. Subclasses supply the receipt queries; removal itself lives here.

    A record holds no lock. It is created and queried on the catalogue's refresh thread, re-queried
    with reset() where the catalogue decides, and removed on the uninstall worker; callers keep
    these apart.
*/
class InstalledPackageBase
{
public:
    InstalledPackageBase() = default;
    virtual ~InstalledPackageBase() = default;

    /** Sets mVersion from the receipt. Only called when the package is installed. */
    virtual void CheckVersion() = 0;

    /** The last step of remove(); nothing in the base. */
    virtual void postRemove (CAuth* auth);

    /** The path of the package's legacy receipt bundle ("/Library/Receipts/<name>.pkg"). */
    virtual juce::String setPackageDir (const juce::String& name) = 0;

    /** True when a receipt of the package exists. */
    virtual bool existsPackage() = 0;

    /** Appends the receipt's files and (unprotected) directories to mFiles and mDirectories. */
    virtual void CheckFilesAndDirectories() = 0;

    /** Appends the existing extra paths that the bundle list OtherFiles.xml names for the package. */
    virtual void CheckOtherFilesAndDirectories() = 0;

    /** Removes the existing files (and links) of mFiles, at most 50 per privileged run. */
    virtual void RemoveFiles (CAuth* auth);

    /** Removes the directories of mDirectories, last first, each only once it is empty (after
        dropping the Finder's ".DS_Store" and "Icon\r" from it) and only when it has no subdirectory. */
    virtual void RemoveDirectories (CAuth* auth);

    /** Removes the legacy receipt bundle mReceiptPath. */
    virtual void RemoveReceipt (CAuth* auth);

    /** Sets mPackage and re-queries the record (see reset()). */
    void setPackage (const juce::String& name);

    /** Re-queries the record for mPackage: receipt path, installed state and, when installed, version. */
    void reset();

    /** Removes the package with the rights of `auth`, which must outlive the call: gathers the
        files and directories (when installed), then removes files, directories, the legacy
        receipt bundle and finally the receipt; then re-queries the record. Blocks while the
        tools run. Every removal goes through ProductOperation::remove, which records it. */
    void remove (CAuth* auth);

    /** True when `path` is one of the protected system directories of the bundle list
        SystemPath.xml (compared ignoring letter case and a trailing "/"). */
    bool IsSystemPath (const juce::String& path);

    /** True when `path` is a protected system directory or holds one (a directory that must
        never be removed either). Paths are written as on the start-up volume ("/Library/Audio"),
        whatever volume the package is on, so the protection is the same on every volume. */
    bool ContainsSystemPath (const juce::String& path);

    /** compareVersions (mVersion, other): 1 when `other` is newer than the installed version. */
    int CompareVersion (const std::string& other) const;

    juce::String mPackage;
    juce::String mReceiptPath{ "/Library/Receipts/" };
    juce::String mVersion{ "N/A" };
    juce::StringArray mFiles;
    juce::StringArray mDirectories;
    bool mInstalled = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstalledPackageBase)
};
