/*
 * Checks the static catalogue tables of ZylHubDatabase against each other and against QmItems: the
 * product table's size, numbering and look, the grant table's identifiers and bundle nesting, the
 * demo and companion sets, and the family membership test. The last two tests use a catalogue
 * object before any refresh, and the getInstance/deleteInstance singleton cycle. The counts are
 * fixed numbers, so adding or removing a product or bundle means updating these expectations.
 */
#include <gtest/gtest.h>

#include "CDataSource.h"
#include "QmItems.h"
#include "ZylHubDatabase.h"

#include <algorithm>
#include <map>
#include <set>

namespace
{
    using DB = ZylHubDatabase;
    using PluginSet = std::set<DB::Plugin>;

    // Finds a grant row by exact identifier and returns its plugins as a sorted set. An unknown
    // identifier records a non-fatal failure and yields an empty set, so the test keeps running.
    PluginSet granted (const std::string& identifier)
    {
        for (const auto& row : DB::grantTable())
            if (identifier == row.identifier)
                return PluginSet (row.plugins.begin(), row.plugins.end());

        ADD_FAILURE() << "no grant row " << identifier;
        return {};
    }

    // std::includes needs both ranges sorted, which std::set provides. It is true when every
    // element of inner is in outer, and also when inner is empty.
    bool contains (const PluginSet& outer, const PluginSet& inner)
    {
        return std::includes (outer.begin(), outer.end(), inner.begin(), inner.end());
    }
} // namespace

TEST (CatalogueProductTable, HoldsEveryProductOnceWithItsLook)
{
    const auto& rows = DB::QmVsts();
    ASSERT_EQ (rows.size(), 29u);

    std::set<int> plugins;
    std::set<juce::String> names;
    // Counts how many rows point at each banner, so shared banners are detected by pointer
    // identity rather than by content.
    std::map<const void*, int> bannerUse;
    int withoutBanner = 0, black = 0;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        plugins.insert (row.plugin);
        names.insert (juce::String (row.name).toLowerCase());
        EXPECT_FALSE (row.installerId.empty());

        // A row without a banner must report size 0, and a row with one must report a positive
        // size.
        if (row.backgroundData == nullptr)
        {
            EXPECT_EQ (row.backgroundSize, 0);
            ++withoutBanner;
        }
        else
        {
            EXPECT_GT (row.backgroundSize, 0);
            ++bannerUse[row.backgroundData];
        }

        // Every text colour must be opaque and either black or white; exactly one row is black.
        EXPECT_EQ (row.textColour.getAlpha(), 255);

        if (row.textColour == juce::Colour (0, 0, 0))
            ++black;
        else
            EXPECT_EQ (row.textColour, juce::Colour (255, 255, 255));
    }

    // Twenty-nine distinct values running from 0 to 28 mean the plugin numbering has no gaps and
    // no repeats.
    EXPECT_EQ (plugins.size(), 29u);
    EXPECT_EQ (*plugins.begin(), 0);
    EXPECT_EQ (*plugins.rbegin(), 28);
    EXPECT_EQ (names.size(), 29u) << "display names must differ ignoring case";
    EXPECT_EQ (withoutBanner, 4);
    // Exactly two banners are shared, each by two rows, and no banner is used by more than two.
    EXPECT_EQ (std::count_if (bannerUse.begin(), bannerUse.end(), [] (auto& u) { return u.second == 2; }), 2);
    EXPECT_EQ (std::count_if (bannerUse.begin(), bannerUse.end(), [] (auto& u) { return u.second > 2; }), 0);
    EXPECT_EQ (black, 1);
    // Both lowercased names must exist as separate rows, so one display name may be a prefix of
    // another.
    EXPECT_EQ (names.count ("tesk moxter 3"), 1u);
    EXPECT_EQ (names.count ("tesk moxter 3 plugins"), 1u);
}

TEST (CatalogueGrantTable, IdentifiersAreTheFamilyTable)
{
    const auto& grants = DB::grantTable();
    ASSERT_EQ (grants.size(), 51u);

    std::set<std::string> grantIds, familyIds;

    for (const auto& row : grants)
        grantIds.insert (row.identifier);

    for (const auto& item : tesk::lumisto::authorizer::QmItems)
        familyIds.insert (item.productIdentifier);

    // A set size equal to the row count shows that no identifier repeats.
    EXPECT_EQ (grantIds.size(), 51u);
    EXPECT_EQ (grantIds, familyIds);
}

TEST (CatalogueGrantTable, SinglesAndNestedBundles)
{
    int singles = 0, bundles = 0;
    PluginSet singlyGranted;

    for (const auto& row : DB::grantTable())
    {
        const std::string id (row.identifier);
        const PluginSet products (row.plugins.begin(), row.plugins.end());
        SCOPED_TRACE (id);
        // Building a set drops repeats, so differing sizes mean a plugin is listed twice in one
        // row.
        EXPECT_EQ (products.size(), row.plugins.size()) << "a product listed twice";

        // rfind with start position 0 can only match at the beginning, so it acts as a prefix
        // test.
        if (id.rfind ("qm.single.", 0) == 0)
        {
            ++singles;
            ASSERT_EQ (products.size(), 1u);
            singlyGranted.insert (*products.begin());

            // "qm.single.<word>" names the product's own display name.
            const auto productRow = std::find_if (DB::QmVsts().begin(), DB::QmVsts().end(),
                                                  [&] (auto& r) { return r.plugin == *products.begin(); });
            // The part after the 10-character prefix "qm.single." must equal the display name with
            // spaces removed and lowercased, minus its leading "tesk". For example, "TESK Corvina"
            // matches "qm.single.corvina".
            EXPECT_EQ (juce::String (productRow->name).removeCharacters (" ").toLowerCase(),
                       "tesk" + juce::String (id.substr (10)));
        }
        else
        {
            ++bundles;
            EXPECT_EQ (id.rfind ("qm.bundle.", 0), 0u);
            EXPECT_GE (products.size(), 2u);
            // Every bundle grants between 2 and 21 plugins; 21 is the size of the complete bundle.
            EXPECT_LE (products.size(), 21u);
        }
    }

    EXPECT_EQ (singles, 26);
    EXPECT_EQ (bundles, 25);
    EXPECT_EQ (singlyGranted.size(), 26u);
    // TrioLink must not appear in any single row.
    EXPECT_EQ (singlyGranted.count (DB::TrioLink), 0u) << "only the companion rule grants it";

    EXPECT_EQ (granted ("qm.bundle.trio"), (PluginSet{ DB::Wrenna, DB::Xyloe, DB::Zephine }));
    EXPECT_EQ (granted ("qm.bundle.starter"), (PluginSet{ DB::Corvina, DB::Dunelight, DB::Embra }));

    const auto complete = granted ("qm.bundle.complete");
    EXPECT_EQ (complete.size(), 21u);
    // The complete bundle must grant exactly the demo set.
    EXPECT_EQ (complete, PluginSet (DB::demoPlugins().begin(), DB::demoPlugins().end()));

    const char* series[] = { "qm.bundle.starter",       "qm.bundle.plus",    "qm.bundle.studio",
                             "qm.bundle.producer",      "qm.bundle.premium", "qm.bundle.ultimate",
                             "qm.bundle.ultimate.plus", "qm.bundle.complete" };

    // Each bundle in the series must strictly contain the one before it, so the series grows from
    // starter to complete.
    for (size_t i = 1; i < std::size (series); ++i)
    {
        const auto smaller = granted (series[i - 1]), larger = granted (series[i]);
        EXPECT_TRUE (contains (larger, smaller) && larger.size() > smaller.size()) << series[i];
    }

    // Every bundle lies inside a larger one unless it is the largest of its line.
    for (const auto& row : DB::grantTable())
    {
        const PluginSet products (row.plugins.begin(), row.plugins.end());

        // Single-plugin rows are skipped, and so is the complete bundle, which has nothing larger
        // to sit inside.
        if (products.size() < 2 || products == complete)
            continue;

        const bool nested = std::any_of (DB::grantTable().begin(), DB::grantTable().end(),
                                         [&] (auto& other)
                                         {
                                             const PluginSet o (other.plugins.begin(), other.plugins.end());
                                             return o.size() > products.size() && contains (o, products);
                                         });
        const bool holdsSmaller =
            std::any_of (DB::grantTable().begin(), DB::grantTable().end(),
                         [&] (auto& other)
                         {
                             const PluginSet o (other.plugins.begin(), other.plugins.end());
                             return o.size() >= 2 && o.size() < products.size() && contains (products, o);
                         });
        // A bundle passes if some strictly larger row contains it, or if it strictly contains
        // another bundle of two or more. The second condition covers the largest bundle of each
        // line.
        EXPECT_TRUE (nested || holdsSmaller) << row.identifier;
    }
}

TEST (CatalogueGrantTable, DemoSetAndCompanion)
{
    const PluginSet demos (DB::demoPlugins().begin(), DB::demoPlugins().end());
    EXPECT_EQ (DB::demoPlugins().size(), 21u);

    // These eight plugin values have no demo, which leaves 21 of the 29 products with one.
    for (auto noDemo : { 0, 1, 2, 7, 8, 14, 27, 28 })
        EXPECT_EQ (demos.count ((DB::Plugin)noDemo), 0u) << noDemo;

    EXPECT_EQ (DB::companionPlugin, 27);
    // companionRequirements must list exactly plugins 23, 24 and 26, with no extras.
    EXPECT_EQ (PluginSet (DB::companionRequirements().begin(), DB::companionRequirements().end()),
               (PluginSet{ (DB::Plugin)23, (DB::Plugin)24, (DB::Plugin)26 }));
}

TEST (CatalogueFamily, MembershipIsExact)
{
    using tesk::lumisto::authorizer::isTeskLumistoFamily;

    struct Case
    {
        std::string identifier;
        bool member;
    };

    // Membership is exact and case-sensitive. A changed case, a trailing space, a truncated name
    // or the empty string all fail, and qm.single.triolink is not a member.
    const Case cases[] = {
        { "qm.single.corvina", true },   { "qm.bundle.complete", true },
        { "qm.bundle.trio", true },      { "QM.single.corvina", false },
        { "qm.single.corvina ", false }, { "qm.single.corvin", false },
        { "qm.single.triolink", false }, { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isTeskLumistoFamily (c.identifier), c.member) << c.identifier;
}

TEST (CatalogueAccessors, EmptyBeforeTheFirstRefresh)
{
    // A newly constructed catalogue has no entries, so every lookup returns its empty value:
    // nullptr, -1, an empty string or false.
    ZylHubDatabase catalogue;

    EXPECT_EQ (catalogue.numEntries(), 0);
    EXPECT_EQ (catalogue.getReferenceTable ("plugins"), nullptr);
    EXPECT_EQ (catalogue.getReferenceTable ("demos"), nullptr);
    EXPECT_EQ (catalogue.installedItem (0), nullptr);
    EXPECT_EQ (catalogue.installedItem (-1), nullptr);
    EXPECT_EQ (catalogue.pluginIndex ("TESK Corvina"), -1);
    EXPECT_EQ (catalogue.downloadItemInfo (std::string ("Corvina"), DataSourceItemKeyURL), "");
    EXPECT_FALSE (catalogue.isNewVersionAvailable());
    EXPECT_EQ (catalogue.newVersionURL(), "");
    EXPECT_FALSE (catalogue.isUpdating());
    EXPECT_EQ (catalogue.getThreadName(), "catalogue refresh");

    // updateBlock on an empty catalogue must simply return.
    catalogue.updateBlock (0); // an empty catalogue: nothing to re-read
}

TEST (CatalogueAccessors, OneInstanceUntilDeleted)
{
    // getInstance returns the same object until deleteInstance is called. A second deleteInstance
    // with no instance must do nothing, and the next getInstance creates a new object.
    auto* first = ZylHubDatabase::getInstance();
    EXPECT_EQ (ZylHubDatabase::getInstance(), first);

    ZylHubDatabase::deleteInstance();
    ZylHubDatabase::deleteInstance(); // nothing left to delete

    EXPECT_NE (ZylHubDatabase::getInstance(), nullptr);
    // Deleting at the end leaves no instance behind for later tests.
    ZylHubDatabase::deleteInstance();
}
