// The deployment's fixed data: the product table, the grant table, the demo set and the
// companion rule.

#include "ZylHubDatabase.h"
#include "ZylHubNames.h"
#include "ZylU_Resources.h"

namespace
{
    using DB = ZylHubDatabase;

    // Name colours for the rows; pluginTextColor returns a row's colour for its entry.
    const juce::Colour white (255, 255, 255);
    const juce::Colour black (0, 0, 0);

    // A row given no banner data gets a size of 0 whatever size is passed, so a null banner is
    // never paired with a size; for example, row (Aurelle, …, nullptr, 0, white) yields a banner
    // size of 0.
    DB::ProductRow row (DB::Plugin plugin, const std::string& installerId, const char* name,
                        const char* banner, int bannerSize, juce::Colour textColour)
    {
        return { plugin, installerId, name, banner, banner != nullptr ? bannerSize : 0, textColour };
    }
} // namespace

// Built once on the first call and kept for the run. Lookups find rows by enumerator, not
// position, but an entry stores its row's position and indexes this table with it later. A product
// with no row here never becomes an entry.
const std::vector<ZylHubDatabase::ProductRow>& ZylHubDatabase::QmVsts()
{
    using namespace Resources;

    // Kept in alphabetical order of the display names; lookups scan for the enumerator.
    static const std::vector<ProductRow> table{
        row (Aurelle, InstallerID_Aurelle, "TESK Aurelle", nullptr, 0, white),
        row (Brisa, InstallerID_Brisa, "TESK Brisa", brisa_background_png, brisa_background_pngSize, white),
        row (Corvina, InstallerID_Corvina, "TESK Corvina", corvina_background_png, corvina_background_pngSize,
             white),
        row (Dunelight, InstallerID_Dunelight, "TESK Dunelight", dunelight_background_png,
             dunelight_background_pngSize, white),
        row (Embra, InstallerID_Embra, "TESK Embra", embra_background_png, embra_background_pngSize, white),
        row (Fjordan, InstallerID_Fjordan, "TESK Fjordan", fjordan_background_png, fjordan_background_pngSize,
             white),
        row (Galevox, InstallerID_Galevox, "TESK Galevox", galevoxbanner_png, galevoxbanner_pngSize, white),
        row (Halden, InstallerID_Halden, "TESK Halden", galevoxbanner_png, galevoxbanner_pngSize, white),
        row (Istra, InstallerID_Istra, "TESK Istra", istra_background_png, istra_background_pngSize, white),
        row (Jovell, InstallerID_Jovell, "TESK Jovell", jovell_background_png, jovell_background_pngSize,
             white),
        row (Kestrin, InstallerID_Kestrin, "TESK Kestrin", kestrin_background_png, kestrin_background_pngSize,
             white),
        row (Lumora, InstallerID_Lumora, "TESK Lumora", lumorabanner_png, lumorabanner_pngSize, black),
        row (Mirelle, InstallerID_Mirelle, "TESK Mirelle", mirelle_background_png, mirelle_background_pngSize,
             white),
        row (Moxter3, InstallerID_Moxter3, "TESK Moxter 3", moxter3_background_png,
             moxter3_background_pngSize, white),
        row (Moxter3Plugins, InstallerID_Moxter3Plugins, "TESK Moxter 3 Plugins", nullptr, 0, white),
        row (Norvane, InstallerID_Norvane, "TESK Norvane", nullptr, 0, white),
        row (Ostrel, InstallerID_Ostrel, "TESK Ostrel", ostrel_background_png, ostrel_background_pngSize,
             white),
        row (Pavline, InstallerID_Pavline, "TESK Pavline", pavline_background_png, pavline_background_pngSize,
             white),
        row (Quillon, InstallerID_Quillon, "TESK Quillon", quillon_background_png, quillon_background_pngSize,
             white),
        row (Rendalo, InstallerID_Rendalo, "TESK Rendalo", rendalobanner_png, rendalobanner_pngSize, white),
        row (Sylvar, InstallerID_Sylvar, "TESK Sylvar", sylvar_background_png, sylvar_background_pngSize,
             white),
        row (Tessaly, InstallerID_Tessaly, "TESK Tessaly", tessaly_background_png, tessaly_background_pngSize,
             white),
        row (TrioLink, InstallerID_TrioLink, "TESK Trio Link", nullptr, 0, white),
        row (Umbrello, InstallerID_Umbrello, "TESK Umbrello", tessaly_background_png,
             tessaly_background_pngSize, white),
        row (Velwyn, InstallerID_Velwyn, "TESK Velwyn", velwyn_background_png, velwyn_background_pngSize,
             white),
        row (Wrenna, InstallerID_Wrenna, "TESK Wrenna", wrenna_background_png, wrenna_background_pngSize,
             white),
        row (Xyloe, InstallerID_Xyloe, "TESK Xyloe", xyloe_background_png, xyloe_background_pngSize, white),
        row (Yarrowby, InstallerID_Yarrowby, "TESK Yarrowby", yarrowby_background_png,
             yarrowby_background_pngSize, white),
        row (Zephine, InstallerID_Zephine, "TESK Zephine", zephine_background_png, zephine_background_pngSize,
             white),
    };

    // A reference to the static table, which stays valid for the rest of the run.
    return table;
}

// Maps each product identifier from the account sync to the products it unlocks.
// searchInstalledItems looks up every owned identifier, unknown identifiers grant nothing, and
// overlapping grants yield one entry per product.
const std::vector<ZylHubDatabase::GrantRow>& ZylHubDatabase::grantTable()
{
    // The nested series: each bundle holds the one before it.
    static const std::vector<Plugin> starter{ Corvina, Dunelight, Embra };
    // Static locals are built in order on the first call, so each tier copies a finished one
    // before appending. The tiers hold 3, 4, 6, 8, 10, 14, 17 and 21 products, from starter
    // through complete.
    static const auto plus = []
    {
        auto p = starter;
        p.push_back (Fjordan);
        return p;
    }();
    static const auto studio = []
    {
        auto p = plus;
        p.insert (p.end(), { Istra, Jovell });
        return p;
    }();
    static const auto producer = []
    {
        auto p = studio;
        p.insert (p.end(), { Kestrin, Lumora });
        return p;
    }();
    static const auto premium = []
    {
        auto p = producer;
        p.insert (p.end(), { Mirelle, Ostrel });
        return p;
    }();
    static const auto ultimate = []
    {
        auto p = premium;
        p.insert (p.end(), { Pavline, Quillon, Rendalo, Sylvar });
        return p;
    }();
    static const auto ultimatePlus = []
    {
        auto p = ultimate;
        p.insert (p.end(), { Tessaly, Umbrello, Velwyn });
        return p;
    }();
    static const auto complete = []
    {
        auto p = ultimatePlus;
        p.insert (p.end(), { Wrenna, Xyloe, Yarrowby, Zephine });
        return p;
    }();

    // Scanned linearly by grantFor, so the first matching identifier wins. Bundles overlap:
    // keys.plus and studio both include Istra and Jovell, and addEntry keeps one entry for each.
    static const std::vector<GrantRow> table{
        { "qm.single.moxter3", { Moxter3 } },
        { "qm.single.brisa", { Brisa } },
        { "qm.single.corvina", { Corvina } },
        { "qm.single.dunelight", { Dunelight } },
        { "qm.single.embra", { Embra } },
        { "qm.single.fjordan", { Fjordan } },
        { "qm.single.galevox", { Galevox } },
        { "qm.single.istra", { Istra } },
        { "qm.single.jovell", { Jovell } },
        { "qm.single.kestrin", { Kestrin } },
        { "qm.single.lumora", { Lumora } },
        { "qm.single.mirelle", { Mirelle } },
        { "qm.single.norvane", { Norvane } },
        { "qm.single.ostrel", { Ostrel } },
        { "qm.single.pavline", { Pavline } },
        { "qm.single.quillon", { Quillon } },
        { "qm.single.rendalo", { Rendalo } },
        { "qm.single.sylvar", { Sylvar } },
        { "qm.single.tessaly", { Tessaly } },
        { "qm.single.umbrello", { Umbrello } },
        { "qm.single.velwyn", { Velwyn } },
        { "qm.single.wrenna", { Wrenna } },
        { "qm.single.xyloe", { Xyloe } },
        { "qm.single.yarrowby", { Yarrowby } },
        { "qm.single.zephine", { Zephine } },
        { "qm.single.aurelle", { Aurelle } },

        { "qm.bundle.moxter3", { Moxter3, Moxter3Plugins } },
        { "qm.bundle.moxter3.plus", { Moxter3, Moxter3Plugins, Brisa } },
        { "qm.bundle.moxter3.studio", { Moxter3, Moxter3Plugins, Brisa, Aurelle } },
        { "qm.bundle.galevox", { Galevox, Halden } },
        { "qm.bundle.voices", { Galevox, Halden, Norvane } },
        { "qm.bundle.starter", starter },
        { "qm.bundle.plus", plus },
        { "qm.bundle.studio", studio },
        { "qm.bundle.producer", producer },
        { "qm.bundle.premium", premium },
        { "qm.bundle.ultimate", ultimate },
        { "qm.bundle.ultimate.plus", ultimatePlus },
        { "qm.bundle.complete", complete },
        { "qm.bundle.keys", { Istra, Jovell } },
        { "qm.bundle.keys.plus", { Istra, Jovell, Mirelle } },
        { "qm.bundle.rhythm", { Kestrin, Lumora } },
        { "qm.bundle.rhythm.plus", { Kestrin, Lumora, Pavline } },
        { "qm.bundle.orchestral", { Ostrel, Quillon } },
        { "qm.bundle.orchestral.plus", { Ostrel, Quillon, Rendalo, Sylvar } },
        { "qm.bundle.ambient", { Tessaly, Umbrello } },
        { "qm.bundle.ambient.plus", { Tessaly, Umbrello, Velwyn } },
        { "qm.bundle.synth", { Wrenna, Xyloe } },
        { "qm.bundle.trio", { Wrenna, Xyloe, Zephine } },
        { "qm.bundle.trio.plus", { Wrenna, Xyloe, Yarrowby, Zephine } },
        { "qm.bundle.vocal", { Yarrowby, Zephine } },
    };

    return table;
}

// Each demo is added after the owned products and skipped when already owned. The order does not
// matter, since entries are sorted by enumerator. These 21 products are the same set as
// qm.bundle.complete.
const std::vector<ZylHubDatabase::Plugin>& ZylHubDatabase::demoPlugins()
{
    static const std::vector<Plugin> demos{
        Sylvar, Tessaly, Umbrello, Wrenna,  Xyloe,  Yarrowby, Zephine, Velwyn,  Rendalo,   Quillon, Pavline,
        Ostrel, Mirelle, Jovell,   Kestrin, Lumora, Istra,    Embra,   Fjordan, Dunelight, Corvina
    };
    return demos;
}

// companionPlugin is added as owned only when all three of these are already owned entries.
const std::vector<ZylHubDatabase::Plugin>& ZylHubDatabase::companionRequirements()
{
    static const std::vector<Plugin> requirements{ Zephine, Wrenna, Xyloe };
    return requirements;
}
