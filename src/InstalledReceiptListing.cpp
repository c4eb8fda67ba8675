#include "InstalledReceiptListing.h"

#include "RemovalTools.h"
#include "ToolRunner.h"

#include <regex>

std::shared_ptr<const InstalledReceiptListing> InstalledReceiptListing::read()
{
    juce::StringArray identifiers;

    for (auto& line :
         ToolRunner::run (juce::String::fromUTF8 (RemovalTools::receiptTool().c_str()), { "--pkgs" }).lines)
        if (auto identifier = line.trim(); identifier.isNotEmpty())
            identifiers.add (identifier);

    return std::make_shared<const InstalledReceiptListing> (std::move (identifiers));
}

InstalledReceiptListing::InstalledReceiptListing (juce::StringArray identifiers)
    : mIdentifiers (std::move (identifiers))
{
}

juce::String InstalledReceiptListing::firstMatch (const juce::String& candidate) const
{
    if (candidate.isEmpty() || mIdentifiers.isEmpty())
        return {};

    try
    {
        // The tool reads the value as a regular expression that must match a whole identifier.
        const std::regex pattern (candidate.toStdString());

        for (auto& identifier : mIdentifiers)
            if (std::regex_match (identifier.toStdString(), pattern))
                return identifier;
    }
    catch (const std::regex_error&)
    {
    }

    return {};
}
