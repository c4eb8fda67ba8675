#pragma once

#include "InstalledPackageBase.h"
#include "InstalledReceiptListing.h"

#include <memory>

#include <string>

/** Makes installed-package records. */
class InstalledPackageCreator
{
public:
    /** A new, already queried record for the installer identifier or short installer name
        (UTF-8). Blocks while the receipt tool runs. */
    static std::unique_ptr<InstalledPackageBase> create (const std::string& installerName);

    /** The same, with the identifier search answered from a listing of the installed receipts
        read once for many records (see InstalledReceiptListing). */
    static std::unique_ptr<InstalledPackageBase>
    create (const std::string& installerName, std::shared_ptr<const InstalledReceiptListing> listing);
};
