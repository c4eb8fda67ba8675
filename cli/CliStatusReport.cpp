#include "CliStatusReport.h"

namespace
{
    juce::var versionOrNull (const juce::String& version)
    {
        return version.isEmpty() ? juce::var() : juce::var (version);
    }

    /** The text as a JSON string. Every character below U+0020, and U+007F, is written as
        \u00XX (the framework's writer turns U+0007 into "\a", which JSON does not know), and
        what lies beyond ASCII as UTF-16 escapes, so the output is plain ASCII whatever the names
        hold. */
    juce::String quoted (const juce::String& text)
    {
        juce::String out ("\"");
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (juce::uint32)p.getAndAdvance();
            if (c == '"' || c == '\\')
                out << '\\' << (char)c;
            else if (c >= 0x20 && c < 0x7f)
                out << (char)c;
            else if (c > 0xffff)
            {
                const auto v = c - 0x10000;
                out << "\\u" << juce::String::toHexString ((int)(0xd800 + (v >> 10))).paddedLeft ('0', 4)
                    << "\\u" << juce::String::toHexString ((int)(0xdc00 + (v & 0x3ff))).paddedLeft ('0', 4);
            }
            else
                out << "\\u" << juce::String::toHexString ((int)c).paddedLeft ('0', 4);
        }
        return out << "\"";
    }

    /** The value as indented JSON: objects, arrays, texts, booleans, numbers and null. */
    void writeJSON (juce::String& out, const juce::var& value, int indent)
    {
        const auto newLine = "\n" + juce::String::repeatedString (" ", indent + 2);
        if (auto* object = value.getDynamicObject())
        {
            const auto& properties = object->getProperties();
            out << "{";
            for (int i = 0; i < properties.size(); ++i)
            {
                out << (i > 0 ? "," : "") << newLine << quoted (properties.getName (i).toString()) << ": ";
                writeJSON (out, properties.getValueAt (i), indent + 2);
            }
            out << (properties.isEmpty() ? "" : "\n" + juce::String::repeatedString (" ", indent)) << "}";
        }
        else if (auto* array = value.getArray())
        {
            out << "[";
            for (int i = 0; i < array->size(); ++i)
            {
                out << (i > 0 ? "," : "") << newLine;
                writeJSON (out, array->getReference (i), indent + 2);
            }
            out << (array->isEmpty() ? "" : "\n" + juce::String::repeatedString (" ", indent)) << "]";
        }
        else if (value.isBool())
            out << ((bool)value ? "true" : "false");
        else if (value.isInt() || value.isInt64())
            out << juce::String ((juce::int64)value);
        else if (value.isString())
            out << quoted (value.toString());
        else
            out << "null";
    }

    juce::String padded (const juce::String& text, int width)
    {
        return text + juce::String::repeatedString (" ", juce::jmax (0, width - text.length()));
    }
} // namespace

juce::String CliStatusReport::toText() const
{
    juce::String text;

    if (signedIn && accountEmail.isNotEmpty())
        text << "Signed in as " << accountName << " <" << accountEmail << ">\n";
    else if (signedIn)
        text << "Signed in (the account could not be read)\n";
    else
        text << "Not signed in: run \"sandolo-cli sign-in\"\n";

    if (! connected)
        text << "No connection to the TESK services: published versions are not known\n";

    if (! ownershipKnown)
        text << "The account's products could not be read: which products it owns is unknown\n";

    const juce::StringArray headings{ "Product", "Status", "Installed", "Published", "" };
    std::vector<juce::StringArray> rows;

    for (const auto& p : products)
        rows.push_back ({ p.name, statusOf (p), p.installed ? p.installedVersion : "-",
                          p.publishedVersion.isNotEmpty() ? p.publishedVersion : "-",
                          p.updateAvailable ? "update available" : "" });

    std::vector<int> widths;
    for (int column = 0; column < headings.size(); ++column)
    {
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
    if (product.owned)
        return "owned";
    return ownershipKnown ? "demo" : "unknown";
}

juce::String CliStatusReport::toJSON() const
{
    auto* account = new juce::DynamicObject();
    account->setProperty ("signedIn", signedIn);
    account->setProperty ("name", accountName.isNotEmpty() ? juce::var (accountName) : juce::var());
    account->setProperty ("email", accountEmail.isNotEmpty() ? juce::var (accountEmail) : juce::var());

    juce::Array<juce::var> list;
    for (const auto& p : products)
    {
        auto* product = new juce::DynamicObject();
        product->setProperty ("name", p.name);
        product->setProperty ("status", statusOf (p));
        product->setProperty ("installed", p.installed);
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
    root->setProperty ("products", list);
    juce::String out;
    writeJSON (out, juce::var (root), 0);
    return out;
}
