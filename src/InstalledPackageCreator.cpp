#include "InstalledPackageCreator.h"

#include "InstalledPackageDatabase.h"

InstalledPackageBase* InstalledPackageCreator::create (const std::string& installerName)
{
    auto* record = new InstalledPackageDatabase();
    record->setPackage (juce::String::fromUTF8 (installerName.c_str()));
    return record;
}
