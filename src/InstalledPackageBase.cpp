#include "InstalledPackageBase.h"

#include "CAuth.h"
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

        std::vector<std::string> storage;
        storage.reserve ((size_t)arguments.size());
        for (auto& argument : arguments)
            storage.push_back (argument.toStdString());

        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        return auth->Execute (tool, argv.data());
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
}

void InstalledPackageBase::RemoveFiles (CAuth* auth)
{
    juce::StringArray pending;

    for (auto& path : mFiles)
    {
        if (! isUsablePath (path) || ! juce::File (path).existsAsFile())
            continue;

        pending.add (path);
        if (pending.size() >= RemovalTools::maxFilesPerRemoval)
        {
            runPrivileged (auth, RemovalTools::rm, pending);
            pending.clear();
        }
    }

    if (! pending.isEmpty())
        runPrivileged (auth, RemovalTools::rm, pending);
}

void InstalledPackageBase::RemoveDirectories (CAuth* auth)
{
    // Last first, so that a directory listed after its parent is handled before the parent.
    for (int i = mDirectories.size(); --i >= 0;)
    {
        auto path = mDirectories[i];
        if (! isUsablePath (path))
            continue;

        runPrivileged (auth, RemovalTools::ls, { path });

        juce::File dir (path);
        if (! dir.findChildFiles (juce::File::findDirectories, false).isEmpty())
            continue;

        auto files = dir.findChildFiles (juce::File::findFiles, false);
        for (int j = files.size(); --j >= 0;)
            if (isFinderMetadata (files.getReference (j)))
                runPrivileged (auth, RemovalTools::rm, { "-r", files.getReference (j).getFullPathName() });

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
    auto resource = ZylUResGetPath ("SystemPath", "xml");
    if (resource.isEmpty())
        return false;

    auto root = juce::XmlDocument::parse (juce::File (resource));
    if (root == nullptr)
        return false;

    // A protected directory written with a trailing "/" is still the same directory.
    auto wanted = withoutTrailingSlashes (path);

    for (auto* entry : root->getChildIterator())
    {
        if (entry->isTextElement() || entry->getNumChildElements() != 1)
            continue;

        auto* text = entry->getFirstChildElement();
        if (text->isTextElement() && withoutTrailingSlashes (text->getText()).equalsIgnoreCase (wanted))
            return true;
    }
    return false;
}

int InstalledPackageBase::CompareVersion (const std::string& other) const
{
    return compareVersions (mVersion.toStdString(), other);
}
