#pragma once

#include "InstalledPackageBase.h"

#include <string>

/** Makes installed-package records. */
class InstalledPackageCreator
{
public:
    /** A new, already queried record for the installer identifier or short installer name
        (UTF-8). The caller owns it. Blocks while the receipt tool runs. */
    static InstalledPackageBase* create (const std::string& installerName);
};
