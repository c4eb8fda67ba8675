/*
 * Builds installed-package records, always as InstalledPackageDatabase: one overload queries
 * through setPackage, the other through queryWith with a shared receipt listing.
 */
#include "InstalledPackageCreator.h"

#include "InstalledPackageDatabase.h"

std::unique_ptr<InstalledPackageBase> InstalledPackageCreator::create (const std::string& installerName)
{
    auto record = std::make_unique<InstalledPackageDatabase>();
    record->setPackage (juce::String::fromUTF8 (installerName.c_str()));
    return record;
}

std::unique_ptr<InstalledPackageBase>
InstalledPackageCreator::create (const std::string& installerName,
                                 std::shared_ptr<const InstalledReceiptListing> listing)
{
    auto record = std::make_unique<InstalledPackageDatabase>();
    // Set directly rather than through setPackage, whose reset() would run the receipt tool once
    // per candidate; queryWith then queries once, against the listing.
    record->mPackage = juce::String::fromUTF8 (installerName.c_str());
    record->queryWith (std::move (listing));
    return record;
}
