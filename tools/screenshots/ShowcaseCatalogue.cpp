/*
 * Serves the product pages a fixed set of six products built once in the constructor, so the pages
 * can be drawn without an account server, feed or installer. add stores each product in a vector
 * and files its index under owned or demos, and section hands these lists out. The per-index
 * accessors read that vector. Removal goes through recordForRemoval, which copies a product's
 * fixed state, and removePackage, which only blocks its caller until releaseRemoval is signalled
 * or ten seconds pass.
 */
#include "ShowcaseCatalogue.h"

#include "CAuth.h"
#include "CDataSource.h"
#include "ZylHubDatabase.h"
#include "ZylU_Resources.h"

#include <cstdlib>

ShowcaseCatalogue::FixedRecord::FixedRecord (bool installed, const juce::String& version)
{
    mInstalled = installed;
    mVersion = version;
}

ShowcaseCatalogue::ShowcaseCatalogue()
{
    // One owned product in each state a row can show, then two demos.
    add ("TESK Brisa", ZylHubDatabase::Owned, true, "2.1.0", "2.1.0");
    add ("TESK Corvina", ZylHubDatabase::Owned, false, "N/A", "1.4.2");
    add ("TESK Dunelight", ZylHubDatabase::Owned, true, "1.0.3", "1.1.0");
    add ("TESK Embra", ZylHubDatabase::Owned, true, "3.0.0", "3.0.0");
    add ("TESK Galevox", ZylHubDatabase::Demo, false, "N/A", "5.0.1");
    add ("TESK Lumora", ZylHubDatabase::Demo, true, "1.0.0", "1.0.0");
}

ShowcaseCatalogue::~ShowcaseCatalogue() = default;

void ShowcaseCatalogue::add (const std::string& name, int status, bool installed, const juce::String& version,
                             const std::string& latest)
{
    // Banner and text colour start empty and stay so when the database has no row of this name.
    Product product{ name, status, std::make_unique<FixedRecord> (installed, version), latest, {}, {} };

    // Every row with this name is visited, so the last match decides; its colour is taken even
    // when it carries no banner image.
    for (const auto& row : ZylHubDatabase::QmVsts())
    {
        if (row.name != name)
            continue;
        if (row.backgroundData != nullptr)
            product.banner = juce::ImageCache::getFromMemory (row.backgroundData, row.backgroundSize);
        product.textColour = row.textColour;
    }

    // After this push, size minus one is this product's position, so owned and demos keep the
    // insertion order.
    products.push_back (std::move (product));
    (status == ZylHubDatabase::Demo ? demos : owned).push_back ((int)products.size() - 1);
}

std::optional<std::vector<int>> ShowcaseCatalogue::section (const std::string& name)
{
    if (name == "plugins")
        return owned;
    if (name == "demos")
        return demos;
    return std::nullopt;
}

std::string ShowcaseCatalogue::pluginName (int index)
{
    return products[(size_t)index].name;
}

int ShowcaseCatalogue::pluginStatus (int index)
{
    return products[(size_t)index].status;
}

juce::Colour ShowcaseCatalogue::pluginTextColor (int index)
{
    return products[(size_t)index].textColour;
}

juce::Image ShowcaseCatalogue::pluginBackground (int index, int width)
{
    const auto& banner = products[(size_t)index].banner;
    // This only shrinks: a 1200x300 banner asked at width 400 comes back 400x100, while a width of
    // 0 or 1500 returns it unchanged; the height is at least 1.
    if (width <= 0 || banner.isNull() || banner.getWidth() <= width)
        return banner;
    return banner.rescaled (width, juce::jmax (1, banner.getHeight() * width / banner.getWidth()),
                            juce::Graphics::highResamplingQuality);
}

InstalledPackageBase* ShowcaseCatalogue::installedItem (int index)
{
    // Only this accessor checks the index; the others index products directly and expect a valid
    // one.
    if (index < 0 || index >= (int)products.size())
        return nullptr;
    return products[(size_t)index].record.get();
}

std::unique_ptr<InstalledPackageBase> ShowcaseCatalogue::recordForRemoval (const std::string& name)
{
    // The uninstall works on a record of its own, as in the hub.
    for (auto& product : products)
        if (product.name == name)
            return std::make_unique<FixedRecord> (product.record->mInstalled, product.record->mVersion);
    // An unknown name gives an empty pointer.
    return {};
}

std::string ShowcaseCatalogue::productId (int index)
{
    // "TESK Corvina" becomes "Corvina"; a name without that prefix would give an empty identifier.
    return juce::String (products[(size_t)index].name)
        .fromFirstOccurrenceOf ("TESK ", false, false)
        .toStdString();
}

std::string ShowcaseCatalogue::downloadItemInfo (int index, const juce::String& key)
{
    const auto& product = products[(size_t)index];
    if (key == DataSourceItemKeyVersion)
        return product.latest;
    if (key == DataSourceItemKeyURL)
        return urlFor (productId (index));
    return {};
}

std::string ShowcaseCatalogue::urlFor (const std::string& productId)
{
    // Spaces are dropped from the identifier before it joins the address.
    return "https://updates.example/" + juce::String (productId).removeCharacters (" ").toStdString() +
           ".dmg";
}

juce::Image ShowcaseCatalogue::useravatar()
{
    return juce::ImageCache::getFromMemory (Resources::noavatar_png, Resources::noavatar_pngSize);
}

std::unique_ptr<CAuth> ShowcaseCatalogue::requestAdministratorRights()
{
    // The helper runs as the current user (no password dialog) and is never asked to remove
    // anything: removePackage below only waits.
    setenv ("SANDOLO_PRIVILEGED_HELPER_MODE", "direct", 1);
    // The variable is already in the process environment when the object is made; setenv's last
    // argument overwrites any earlier value.
    return std::make_unique<CAuth>();
}

void ShowcaseCatalogue::removePackage (InstalledPackageBase&, CAuth*)
{
    // Returns on the signal or after 10000 ms, whichever comes first; the record and rights are
    // ignored.
    releaseRemoval.wait (10000);
}
