#pragma once

#include "InstalledPackageBase.h"
#include "InstalledReceiptListing.h"

#include <memory>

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

    /** Tries the candidates in order; the first one the tool reports a receipt for sets mPackageId.
        During queryWith() the candidates are looked up in that listing instead of running the
        tool once per candidate. */
    bool searchPackage();

    /** Re-queries the record like reset(), answering the identifier search from a listing read
        once for many records; only an installed package then runs the tool, for its version. */
    void queryWith (std::shared_ptr<const InstalledReceiptListing> listing);

    /** Takes over what another record's query found for the same package (installed state,
        version, receipt identifier and candidates), so that a query made elsewhere can be
        published into a record that readers hold. Removal lists are left alone. */
    void takeQueryResultsFrom (const InstalledPackageDatabase& other);

    /** The value of the first line of the receipt's information that contains `key` (ignoring
        case), or empty text. */
    juce::String searchInfo (const juce::String& key);

    juce::String mPackageId;
    juce::StringArray mPackageIdList;

private:
    /** True when the receipt tool's answer for the absolute path names this package's receipt
        and no other: a path that another installed receipt also lists, or whose answer could not
        be read, is not this package's to remove. Runs the tool once; the uninstall worker. */
    bool onlyThisPackageLists (const juce::String& path);

    std::shared_ptr<const InstalledReceiptListing> mListing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstalledPackageDatabase)
};
