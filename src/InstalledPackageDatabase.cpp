#include "InstalledPackageDatabase.h"

#include "CAuth.h"
#include "DebugLog.h"
#include "ReceiptPathRules.h"
#include "RemovalTools.h"
#include "ToolRunner.h"
#include "ZylHubNames.h"
#include "ZylU_Resources.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
    juce::String fromStd (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }

    /** The receipt tool, by absolute path: what it lists is what gets removed as root. */
    juce::String receiptTool()
    {
        return juce::String::fromUTF8 (RemovalTools::receiptTool().c_str());
    }

    juce::StringArray receiptToolOutput (const juce::StringArray& arguments)
    {
        return ToolRunner::run (receiptTool(), arguments).lines;
    }

    /** The receipt tool's output lines as the bytes it printed. */
    std::vector<std::string> receiptToolBytes (const juce::StringArray& arguments)
    {
        return ToolRunner::run (receiptTool(), arguments).byteLines;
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
    auto tool = RemovalTools::receiptTool();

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
        DebugLog::write ("pkgutil --forget " + candidate + " status " + juce::String (status));
    }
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
        auto found = mListing != nullptr
                         ? mListing->firstMatch (candidate)
                         : ToolRunner::firstLine (receiptTool(), { "--pkgs=" + candidate }).trim();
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

bool InstalledPackageDatabase::onlyThisPackageLists (const juce::String& path)
{
    // The tool answers from its database for this one path, whatever the number of receipts on
    // the machine: a block per receipt that lists it, each with a "pkgid: " line.
    bool listedByThisPackage = false;
    for (auto& line : receiptToolOutput ({ "--file-info", path }))
    {
        if (! line.startsWith ("pkgid: "))
            continue;

        auto id = line.substring (7).trim();
        if (id == mPackageId || mPackageIdList.contains (id))
            listedByThisPackage = true;
        else
            return false;
    }

    // An answer that does not name the receipt this path came from was not read: the path stays.
    return listedByThisPackage;
}

void InstalledPackageDatabase::CheckFilesAndDirectories()
{
    // What is gathered here is removed as root, so a listed path is taken only when it can be
    // read unambiguously, lies inside the receipt's volume without passing through a link, and
    // no other installed receipt lists it (a shared engine or preset stays with the product that
    // still needs it). Protected system directories are compared as if the volume were "/".
    // Only this package's own paths are asked about, one question each, so the time an uninstall
    // takes follows the package's size rather than the number of receipts on the machine.
    auto volume = ReceiptPathRules::normalisedVolume (searchInfo ("volume"));
    if (volume.isEmpty())
        return;

    // A path listed twice (under two of the package's receipts) is asked about once.
    std::unordered_map<std::string, bool> ownAnswers;

    for (auto& candidate : mPackageIdList)
    {
        for (auto& relative :
             ReceiptPathRules::readableEntries (volume, receiptToolBytes ({ "--files", candidate })))
        {
            if (relative.isEmpty() || ReceiptPathRules::passesThroughLink (volume, relative))
                continue;

            auto path = volume + relative;
            auto [answer, isNew] = ownAnswers.try_emplace (ReceiptPathRules::ownershipKey (relative), false);
            if (isNew)
                answer->second = onlyThisPackageLists (path);
            if (! answer->second)
                continue;

            if (ReceiptPathRules::kindOf (path) == ReceiptPathRules::Kind::directory)
            {
                if (! ContainsSystemPath ("/" + relative))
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

        // The same rules as for a receipt's paths, on the start-up volume.
        auto path = first->getText();
        auto relative = ReceiptPathRules::relativeToRoot (path);
        if (relative.isEmpty() || ReceiptPathRules::passesThroughLink ("/", relative))
            continue;

        auto kind = ReceiptPathRules::kindOf (path);
        if (kind == ReceiptPathRules::Kind::directory)
            mDirectories.add (path);
        else if (kind == ReceiptPathRules::Kind::file)
            mFiles.add (path);
    }
}
