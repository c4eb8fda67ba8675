#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** What "sandolo-cli status" reports, and its two forms: a table for people and JSON for
    scripts. Plain data; no framework state. */
struct CliStatusReport
{
    struct Product
    {
        juce::String name;
        bool owned = false; ///< owned by the account; a demo otherwise
        bool installed = false;
        juce::String installedVersion; ///< empty when not installed
        juce::String publishedVersion; ///< empty when the update feed has none
        bool updateAvailable = false;
        juce::String id; ///< the product's stable identifier ("Corvina"), the same in every version
    };

    bool signedIn = false;
    bool connected = true;      ///< false when the account service or the update server could not be reached
    bool feedRead = true;       ///< false when the update feed could not be read: what is published
                                ///< is then unknown (publishedVersion null), never "none"
    juce::String feedProblem;   ///< why it could not be read
    bool ownershipKnown = true; ///< false when the account's products could not be read: a
                                ///< product not owned is then "unknown", never "demo"
    juce::String accountName, accountEmail;
    std::vector<Product> products;

    /** The report as lines of text: the account, then one aligned row per product. */
    juce::String toText() const;

    /** "owned", "demo" or, while ownership is unknown, "unknown" for a product not owned. */
    juce::String statusOf (const Product& product) const;

    /** The report as one JSON object:
        {"account": {"signedIn", "name", "email"}, "connected", "ownershipKnown", "feedRead",
         "products": [{"id", "name", "status" ("owned"/"demo"/"unknown"), "installed", "installedVersion",
                       "publishedVersion", "updateAvailable"}]}
        with null for a version that is not known. */
    juce::String toJSON() const;

    /** The object toJSON writes, for a document that adds its own fields. */
    juce::var toVar() const;
};
