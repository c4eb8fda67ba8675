/*
 * Builds a command's --json document from the result's fields. It always writes schema, command
 * and exitCode, and adds an error only when the command failed. For install, update and uninstall
 * it then adds the dry-run flag, the changed summary and one object per product. Last, it copies
 * the fields of extra to the top level and hands the tree to CliJson::format.
 */
#include "CliResult.h"

#include "CliJson.h"

namespace
{
    juce::var textOrNull (const juce::String& text)
    {
        // An empty text becomes null, so an unknown version reads as null and not as "".
        return text.isEmpty() ? juce::var() : juce::var (text);
    }

    juce::var listOf (const juce::StringArray& texts)
    {
        juce::Array<juce::var> list;
        for (const auto& t : texts)
            list.add (t);
        return list;
    }
} // namespace

bool CliResult::changed() const
{
    // Only the three done results count, so a dry run ("wouldInstall", ...), "unchanged" or
    // "failed" leaves this false, as does an empty product list.
    return std::any_of (products.begin(), products.end(),
                        [] (const Product& p) {
                            return p.result == "installed" || p.result == "updated" || p.result == "removed";
                        });
}

juce::String CliResult::toJSON() const
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("schema", 1);
    root->setProperty ("command", command);
    root->setProperty ("exitCode", exitCode);
    // A failure always carries an error text: a generic one stands in when none was recorded.
    if (exitCode != 0)
        root->setProperty ("error", error.isNotEmpty() ? error : juce::String ("the command failed"));

    if (listsProducts)
    {
        if (dryRun)
            root->setProperty ("dryRun", true);
        root->setProperty ("changed", changed());

        juce::Array<juce::var> list;
        for (const auto& p : products)
        {
            auto* product = new juce::DynamicObject();
            product->setProperty ("id", p.id);
            product->setProperty ("name", p.name);
            product->setProperty ("result", p.result);
            product->setProperty ("versionBefore", textOrNull (p.versionBefore));
            product->setProperty ("versionAfter", textOrNull (p.versionAfter));
            // Reason, download, files and directories appear only with the results they belong to,
            // so other products omit them.
            if (p.result == "failed")
                product->setProperty ("reason", p.reason);
            if (p.download.isNotEmpty())
                product->setProperty ("download", p.download);
            if (p.result == "wouldRemove")
            {
                product->setProperty ("files", listOf (p.files));
                product->setProperty ("directories", listOf (p.directories));
            }
            list.add (juce::var (product));
        }
        root->setProperty ("products", list);
    }

    // These are set last, so a field of extra whose name matches one already set replaces it.
    if (auto* fields = extra.getDynamicObject())
        for (const auto& property : fields->getProperties())
            root->setProperty (property.name, property.value);

    return CliJson::format (juce::var (root));
}
