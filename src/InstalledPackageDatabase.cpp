#include "InstalledPackageDatabase.h"

#include "CAuth.h"
#include "RemovalTools.h"
#include "ToolRunner.h"
#include "ZylHubNames.h"
#include "ZylU_Resources.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
    juce::String fromStd (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }

    juce::StringArray receiptToolOutput (const juce::StringArray& arguments)
    {
        return ToolRunner::run (RemovalTools::receiptQueryTool, arguments).lines;
    }

    /** The value of a "key: value" line. A value may hold spaces (a volume such as
        "/Volumes/Macintosh HD/"), so it is what follows the first ": "; a line without that
        separator gives what follows its last space, or the whole line. */
    juce::String fieldValue (const juce::String& line)
    {
        auto separator = line.indexOf (": ");
        if (separator >= 0)
            return line.substring (separator + 2);

        auto lastSpace = line.lastIndexOfChar (' ');
        return lastSpace >= 0 ? line.substring (lastSpace + 1) : line;
    }
} // namespace

void InstalledPackageDatabase::CheckVersion()
{
    mVersion = searchInfo ("version");
}

void InstalledPackageDatabase::postRemove (CAuth* auth)
{
    auto tool = RemovalTools::receiptToolPath (true);

    for (auto& candidate : mPackageIdList)
    {
        int status = CAuth::statusNotAuthorized;
        if (auth != nullptr)
        {
            auto id = candidate.toStdString();
            std::string option = "--forget";
            char* arguments[] = { option.data(), id.data(), nullptr };
            status = auth->Execute (tool.c_str(), arguments);
        }
        std::fprintf (stderr, "pkgutil --forget status %d\n", status);
    }
    std::fflush (stderr);
}

juce::String InstalledPackageDatabase::setPackageDir (const juce::String& name)
{
    return juce::String (RemovalTools::legacyReceiptsDir) + name + ".pkg";
}

bool InstalledPackageDatabase::existsPackage()
{
    setPackageIds();
    return searchPackage();
}

void InstalledPackageDatabase::setPackageIds()
{
    // Rebuilt on every query, so a re-queried record still forgets each candidate only once.
    mPackageIdList.clear();

    if (mPackage.startsWith (fromStd (ZylHubVendorPrefixFirst)) ||
        mPackage.startsWith (fromStd (ZylHubVendorPrefixSecond)))
    {
        mPackageIdList.add (mPackage);
        return;
    }

    auto second = fromStd (ZylHubVendorPrefixSecond);
    mPackageIdList.add (second + ".pkg." + mPackage);
    mPackageIdList.add (second + ".package." + mPackage);
    mPackageIdList.add (second + "." + mPackage.toLowerCase().removeCharacters (" "));
}

bool InstalledPackageDatabase::searchPackage()
{
    mPackageId.clear();

    for (auto& candidate : mPackageIdList)
    {
        // The tool matches the value as a regular expression; only its first answer counts.
        auto found =
            mListing != nullptr
                ? mListing->firstMatch (candidate)
                : ToolRunner::firstLine (RemovalTools::receiptQueryTool, { "--pkgs=" + candidate }).trim();
        if (found.isNotEmpty())
        {
            mPackageId = found;
            return true;
        }
    }
    return false;
}

void InstalledPackageDatabase::queryWith (std::shared_ptr<const InstalledReceiptListing> listing)
{
    // Only for this query: a later reset() asks the tool again rather than a stale listing.
    mListing = std::move (listing);
    reset();
    mListing.reset();
}

void InstalledPackageDatabase::takeQueryResultsFrom (const InstalledPackageDatabase& other)
{
    mReceiptPath = other.mReceiptPath;
    mInstalled = other.mInstalled;
    mVersion = other.mVersion;
    mPackageId = other.mPackageId;
    mPackageIdList = other.mPackageIdList;
}

juce::String InstalledPackageDatabase::searchInfo (const juce::String& key)
{
    for (auto& rawLine : receiptToolOutput ({ "--pkg-info", mPackageId }))
    {
        auto line = rawLine.trim();
        if (line.containsIgnoreCase (key))
            return fieldValue (line).trim();
    }
    return {};
}

void InstalledPackageDatabase::CheckFilesAndDirectories()
{
    auto volume = searchInfo ("volume");

    for (auto& candidate : mPackageIdList)
    {
        for (auto& line : receiptToolOutput ({ "--files", candidate }))
        {
            // The line is used as the tool printed it: a name may begin or end with white space
            // or be "Icon\r", and trimming would name a different file.
            if (line.isEmpty())
                continue;

            auto path = volume + line;
            if (! juce::File::isAbsolutePath (path) || ! path.startsWithChar ('/'))
                continue;

            if (juce::File (path).isDirectory())
            {
                if (! IsSystemPath (path))
                    mDirectories.add (path);
            }
            else
            {
                mFiles.add (path);
            }
        }
    }
}

void InstalledPackageDatabase::CheckOtherFilesAndDirectories()
{
    auto resource = ZylUResGetPath ("OtherFiles", "xml");
    if (resource.isEmpty())
        return;

    auto root = juce::XmlDocument::parse (juce::File (resource));
    if (root == nullptr)
        return;

    auto tag = mPackage.replaceCharacter (' ', '_').replaceCharacter (':', '_');

    const juce::XmlElement* packageElement = nullptr;
    for (auto* child : root->getChildIterator())
    {
        if (! child->isTextElement() && child->getTagName() == tag)
        {
            packageElement = child;
            break;
        }
    }
    if (packageElement == nullptr)
        return;

    for (auto* entry : packageElement->getChildIterator())
    {
        if (entry->isTextElement())
            continue;

        auto* first = entry->getFirstChildElement();
        if (first == nullptr || ! first->isTextElement())
            continue;

        auto path = first->getText();
        if (! juce::File::isAbsolutePath (path) || ! path.startsWithChar ('/'))
            continue;

        juce::File file (path);
        if (file.isDirectory())
            mDirectories.add (path);
        else if (file.exists())
            mFiles.add (path);
    }
}
