#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

/** The identifiers of every installed receipt, read with one run of the receipt tool
    ("pkgutil --pkgs"), in the order the tool prints them.

    A refresh reads the listing once and answers every record's identifier search from it, so the
    tool runs once for the whole catalogue plus once per installed package for its details,
    instead of once per candidate identifier of every product.

    Immutable once read: one listing may be shared by records queried on any thread.
*/
class InstalledReceiptListing
{
public:
    /** Runs the receipt tool once and keeps what it printed. Blocks while it runs; any thread.
        A tool that prints nothing (no receipts, or it failed) gives an empty listing. */
    static std::shared_ptr<const InstalledReceiptListing> read();

    explicit InstalledReceiptListing (juce::StringArray identifiers);

    /** What "pkgutil --pkgs=<candidate>" would print first: the first listed identifier that the
        candidate, read as a regular expression, matches as a whole. Empty when none does or when
        the candidate is no valid expression (the tool then fails and prints nothing). */
    juce::String firstMatch (const juce::String& candidate) const;

    const juce::StringArray& identifiers() const { return mIdentifiers; }

private:
    juce::StringArray mIdentifiers;

    /** The identifiers as the UTF-8 bytes the expression is matched against, made once. */
    std::vector<std::string> mIdentifierBytes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstalledReceiptListing)
};
