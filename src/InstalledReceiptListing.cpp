#include "InstalledReceiptListing.h"

#include "RemovalTools.h"
#include "ToolRunner.h"

#include <regex>

namespace
{
    /** True when the expression is plain text apart from "." (any one character): what every
        identifier candidate looks like, matched without building an expression. */
    bool isLiteralWithAnyCharacter (const std::string& expression)
    {
        return expression.find_first_of ("^$\\*+?()[]{}|") == std::string::npos;
    }

    /** What std::regex_match gives for such an expression: the same length, and each byte equal
        or matched by a "." (which takes any byte but a line end). */
    bool matchesLiteralWithAnyCharacter (const std::string& identifier, const std::string& expression)
    {
        if (identifier.size() != expression.size())
            return false;

        for (size_t i = 0; i < identifier.size(); ++i)
        {
            const auto wanted = expression[i], seen = identifier[i];
            if (wanted == '.' ? (seen == '\n' || seen == '\r') : wanted != seen)
                return false;
        }
        return true;
    }
} // namespace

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
    mIdentifierBytes.reserve ((size_t)mIdentifiers.size());
    for (auto& identifier : mIdentifiers)
        mIdentifierBytes.push_back (identifier.toStdString());
}

juce::String InstalledReceiptListing::firstMatch (const juce::String& candidate) const
{
    if (candidate.isEmpty() || mIdentifiers.isEmpty())
        return {};

    // The tool reads the value as a regular expression that must match a whole identifier. With
    // thousands of receipts on a machine, every product's candidates are compared with each of
    // them on every refresh, so the plain candidates skip the expression engine.
    const auto expression = candidate.toStdString();
    if (isLiteralWithAnyCharacter (expression))
    {
        for (size_t i = 0; i < mIdentifierBytes.size(); ++i)
            if (matchesLiteralWithAnyCharacter (mIdentifierBytes[i], expression))
                return mIdentifiers[(int)i];
        return {};
    }

    try
    {
        const std::regex pattern (expression);

        for (size_t i = 0; i < mIdentifierBytes.size(); ++i)
            if (std::regex_match (mIdentifierBytes[i], pattern))
                return mIdentifiers[(int)i];
    }
    catch (const std::regex_error&)
    {
    }

    return {};
}
