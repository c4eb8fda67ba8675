#pragma once

#include "InstalledPackageBase.h"

#include <optional>
#include <string>
#include <unordered_set>

/** An installed-package record answered by the system's receipt database through the receipt
    tool (at the absolute path RemovalTools::receiptTool names). Every query runs the tool with an
    argument list, never through a shell, and blocks until it has ended.
*/
class InstalledPackageDatabase : public InstalledPackageBase
{
public:
    InstalledPackageDatabase() = default;

    void CheckVersion() override;
    void postRemove (CAuth* auth) override;
    juce::String setPackageDir (const juce::String& name) override;
    bool existsPackage() override;
    void CheckFilesAndDirectories() override;
    void CheckOtherFilesAndDirectories() override;

    /** Rebuilds mPackageIdList from mPackage: the name itself when it begins with a vendor prefix,
        otherwise three candidates under the second vendor prefix. */
    void setPackageIds();

    /** Tries the candidates in order; the first one the tool reports a receipt for sets mPackageId. */
    bool searchPackage();

    /** The value of the first line of the receipt's information that contains `key` (ignoring
        case), or empty text. */
    juce::String searchInfo (const juce::String& key);

    juce::String mPackageId;
    juce::StringArray mPackageIdList;

private:
    /** The paths (as ownership keys) that installed receipts other than this package's list, or
        nothing when the receipt database could not be read. */
    std::optional<std::unordered_set<std::string>> pathsOfOtherReceipts();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstalledPackageDatabase)
};
