/*
 * Renders the status report two ways. toText writes account and connection lines and then an
 * aligned table. toVar builds the object that toJSON formats and that a larger document can take
 * whole. Both take a product's status from statusOf, so the text and the JSON agree on owned, demo
 * or unknown.
 */
#include "CliStatusReport.h"

#include "CliJson.h"

namespace
{
    juce::var versionOrNull (const juce::String& version)
    {
        return version.isEmpty() ? juce::var() : juce::var (version);
    }

    juce::String padded (const juce::String& text, int width)
    {
        // jmax keeps the pad count at zero or more, so a text longer than the width is kept whole,
        // never cut.
        return text + juce::String::repeatedString (" ", juce::jmax (0, width - text.length()));
    }
} // namespace

juce::String CliStatusReport::toText() const
{
    juce::String text;

    // A signed-in user whose email is empty gets the "could not be read" line, even when a name is
    // set.
    if (signedIn && accountEmail.isNotEmpty())
        text << "Signed in as " << accountName << " <" << accountEmail << ">\n";
    else if (signedIn)
        text << "Signed in (the account could not be read)\n";
    else
        text << "Not signed in: run \"sandolo-cli sign-in\"\n";

    // Only one of these two lines is printed: an unreadable feed is reported instead of a lost
    // connection.
    if (! feedRead)
        text << "The update feed could not be read"
             << (feedProblem.isNotEmpty() ? " (" + feedProblem + ")" : juce::String())
             << ": published versions are not known\n";
    else if (! connected)
        text << "No connection to the TESK services: published versions are not known\n";

    if (! ownershipKnown)
        text << "The account's products could not be read: which products it owns is unknown\n";

    const juce::StringArray headings{ "Product", "Status", "Installed", "Published", "" };
    std::vector<juce::StringArray> rows;

    // The Published cell tells "-" (feed read, nothing published) from "?" (feed unread), which
    // the JSON writes as null in both cases.
    for (const auto& p : products)
        rows.push_back ({ p.name, statusOf (p), p.installed ? p.installedVersion : "-",
                          p.publishedVersion.isNotEmpty() ? p.publishedVersion
                          : feedRead                      ? "-"
                                                          : "?",
                          p.updateAvailable ? "update available" : "" });

    std::vector<int> widths;
    for (int column = 0; column < headings.size(); ++column)
    {
        // Each column is as wide as its longest cell or heading, plus two spaces: for "Status" (6)
        // with cells "owned" and "unknown" (7), the width is 9.
        auto width = headings[column].length();
        for (const auto& row : rows)
            width = juce::jmax (width, row[column].length());
        widths.push_back (width + 2);
    }

    auto line = [&] (const juce::StringArray& cells)
    {
        juce::String out;
        for (int column = 0; column < cells.size(); ++column)
            out << padded (cells[column], widths[(size_t)column]);
        // trimEnd drops the padding after the last filled cell, so rows with an empty last column
        // end without trailing spaces.
        text << out.trimEnd() << "\n";
    };

    text << "\n";
    line (headings);
    for (const auto& row : rows)
        line (row);

    return text;
}

juce::String CliStatusReport::statusOf (const Product& product) const
{
    // Owned wins even while ownership is unknown; only a product not owned depends on
    // ownershipKnown.
    if (product.owned)
        return "owned";
    return ownershipKnown ? "demo" : "unknown";
}

juce::var CliStatusReport::toVar() const
{
    auto* account = new juce::DynamicObject();
    account->setProperty ("signedIn", signedIn);
    // An empty name or email is written as null.
    account->setProperty ("name", accountName.isNotEmpty() ? juce::var (accountName) : juce::var());
    account->setProperty ("email", accountEmail.isNotEmpty() ? juce::var (accountEmail) : juce::var());

    juce::Array<juce::var> list;
    for (const auto& p : products)
    {
        auto* product = new juce::DynamicObject();
        product->setProperty ("id", p.id);
        product->setProperty ("name", p.name);
        product->setProperty ("status", statusOf (p));
        product->setProperty ("installed", p.installed);
        // installedVersion is null for a product not installed, whatever text the field holds.
        product->setProperty ("installedVersion",
                              p.installed ? versionOrNull (p.installedVersion) : juce::var());
        product->setProperty ("publishedVersion", versionOrNull (p.publishedVersion));
        product->setProperty ("updateAvailable", p.updateAvailable);
        list.add (juce::var (product));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("account", juce::var (account));
    root->setProperty ("connected", connected);
    root->setProperty ("ownershipKnown", ownershipKnown);
    root->setProperty ("feedRead", feedRead);
    root->setProperty ("products", list);
    return juce::var (root);
}

juce::String CliStatusReport::toJSON() const
{
    return CliJson::format (toVar());
}
