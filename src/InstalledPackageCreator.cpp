#include "InstalledPackageCreator.h"

#include "InstalledPackageDatabase.h"

InstalledPackageBase* InstalledPackageCreator::create (const std::string& installerName)
{
    auto* record = new InstalledPackageDatabase();
    record->setPackage (juce::String::fromUTF8 (installerName.c_str()));
    return record;
}

InstalledPackageBase* InstalledPackageCreator::create (const std::string& installerName,
                                                       std::shared_ptr<const InstalledReceiptListing> listing)
{
    auto* record = new InstalledPackageDatabase();
    record->mPackage = juce::String::fromUTF8 (installerName.c_str());
    record->queryWith (std::move (listing));
    return record;
}
