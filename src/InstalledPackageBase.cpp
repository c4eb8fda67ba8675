#include "InstalledPackageBase.h"

#include "ArgumentVector.h"
#include "CAuth.h"
#include "ReceiptPathRules.h"
#include "RemovalTools.h"
#include "ZylU_Resources.h"
#include "ZylVersionCompare.h"

#include <string>
#include <vector>

namespace
{
    /** Runs a removal tool through `auth` with a plain argument list. */
    int runPrivileged (CAuth* auth, const char* tool, const juce::StringArray& arguments)
    {
        if (auth == nullptr)
            return CAuth::statusNotAuthorized;

        ArgumentVector argv (arguments);
        return auth->Execute (tool, argv.get());
    }

    /** Paths that are not absolute would be resolved against the hub's working folder, which has
        nothing to do with the package: they are never touched. */
    bool isUsablePath (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) && path.startsWithChar ('/');
    }

    juce::String withoutTrailingSlashes (juce::String path)
    {
        while (path.length() > 1 && path.endsWithChar ('/'))
            path = path.dropLastCharacters (1);
        return path;
    }

    bool isFinderMetadata (const juce::File& file)
    {
        auto name = file.getFileName();
        return name == ".DS_Store" || name == "Icon\r";
    }

    /** The protected directories of the bundle list SystemPath.xml, without trailing "/". */
    juce::StringArray systemPaths()
    {
        juce::StringArray paths;
        auto resource = ZylUResGetPath ("SystemPath", "xml");
        if (resource.isEmpty())
            return paths;

        auto root = juce::XmlDocument::parse (juce::File (resource));
        if (root == nullptr)
            return paths;

        for (auto* entry : root->getChildIterator())
        {
            if (entry->isTextElement() || entry->getNumChildElements() != 1)
                continue;

            auto* text = entry->getFirstChildElement();
            if (text->isTextElement())
                paths.add (withoutTrailingSlashes (text->getText()));
        }
        return paths;
    }
} // namespace

void InstalledPackageBase::postRemove (CAuth*)
{
}

void InstalledPackageBase::setPackage (const juce::String& name)
{
    mPackage = name;
    reset();
}

void InstalledPackageBase::reset()
{
    mReceiptPath = setPackageDir (mPackage);
    mInstalled = existsPackage();
    if (mInstalled)
        CheckVersion();
}

void InstalledPackageBase::remove (CAuth* auth)
{
    mFiles.clear();
    mDirectories.clear();

    if (mInstalled)
    {
        CheckFilesAndDirectories();
        CheckOtherFilesAndDirectories();
    }

    RemoveFiles (auth);
    RemoveDirectories (auth);
    RemoveReceipt (auth);
    postRemove (auth);

    // The receipts, read again, tell what the removal did (ProductOperation records it).
    reset();
}

void InstalledPackageBase::RemoveFiles (CAuth* auth)
{
    juce::StringArray pending;

    auto removePending = [&]
    {
        // The helper refuses a whole run when one path breaks its rules; the others are still
        // the package's files, so they are then removed one by one.
        if (runPrivileged (auth, RemovalTools::rm, pending) == CAuth::statusRefused && pending.size() > 1)
            for (auto& path : pending)
                runPrivileged (auth, RemovalTools::rm, { path });
        pending.clear();
    };

    for (auto& path : mFiles)
    {
        // Links are removed as themselves; a folder or a device never by "rm".
        if (! isUsablePath (path) || ReceiptPathRules::kindOf (path) != ReceiptPathRules::Kind::file)
            continue;

        pending.add (path);
        if (pending.size() >= RemovalTools::maxFilesPerRemoval)
            removePending();
    }

    if (! pending.isEmpty())
        removePending();
}

void InstalledPackageBase::RemoveDirectories (CAuth* auth)
{
    // Last first, so that a directory listed after its parent is handled before the parent.
    for (int i = mDirectories.size(); --i >= 0;)
    {
        auto path = mDirectories[i];
        if (! isUsablePath (path) || ReceiptPathRules::kindOf (path) != ReceiptPathRules::Kind::directory)
            continue;

        runPrivileged (auth, RemovalTools::ls, { path });

        juce::File dir (path);
        if (! dir.findChildFiles (juce::File::findDirectories, false).isEmpty())
            continue;

        // Only the Finder's own files go without being listed, and only when they are plain
        // files: a link or a folder of that name belongs to someone else.
        auto files = dir.findChildFiles (juce::File::findFiles, false);
        for (int j = files.size(); --j >= 0;)
        {
            const auto& file = files.getReference (j);
            if (isFinderMetadata (file) && ! file.isSymbolicLink())
                runPrivileged (auth, RemovalTools::rm, { "-r", file.getFullPathName() });
        }

        if (dir.findChildFiles (juce::File::findFiles, false).isEmpty())
            runPrivileged (auth, RemovalTools::rmdir, { path });
    }
}

void InstalledPackageBase::RemoveReceipt (CAuth* auth)
{
    runPrivileged (auth, RemovalTools::rm, { "-rf", mReceiptPath });
}

bool InstalledPackageBase::IsSystemPath (const juce::String& path)
{
    // A protected directory written with a trailing "/" is still the same directory.
    auto wanted = withoutTrailingSlashes (path);

    for (auto& protectedPath : systemPaths())
        if (protectedPath.equalsIgnoreCase (wanted))
            return true;
    return false;
}

bool InstalledPackageBase::ContainsSystemPath (const juce::String& path)
{
    auto wanted = withoutTrailingSlashes (path);
    auto asParent = wanted == "/" ? wanted : wanted + "/";

    for (auto& protectedPath : systemPaths())
        if (protectedPath.equalsIgnoreCase (wanted) || protectedPath.startsWithIgnoreCase (asParent))
            return true;
    return false;
}

int InstalledPackageBase::CompareVersion (const std::string& other) const
{
    return compareVersions (mVersion.toStdString(), other);
}
