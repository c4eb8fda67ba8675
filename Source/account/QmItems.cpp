/*
 * Defines the family's product table and the membership test run against it. Each row pairs an
 * account product identifier with its display name: 26 single products, then 25 bundles. The rows
 * are string literals with static storage, so their pointers stay valid for the whole program.
 * Being an aggregate of literals, the table is constant-initialised and can be read during other
 * files' static initialisation. The test reads only the identifier column.
 */
#include "QmItems.h"

namespace tesk::lumisto::authorizer
{
    // The bound is numQmItems, so a 52nd row fails to compile, while one row too few would leave a
    // last entry holding null pointers. Adding or removing a product therefore means changing the
    // count in the header as well. Row order has no effect on the lookup.
    const QmItem QmItems[numQmItems] = {
        // Single products
        { "qm.single.moxter3", "TESK Moxter 3" },
        { "qm.single.brisa", "TESK Brisa" },
        { "qm.single.corvina", "TESK Corvina" },
        { "qm.single.dunelight", "TESK Dunelight" },
        { "qm.single.embra", "TESK Embra" },
        { "qm.single.fjordan", "TESK Fjordan" },
        { "qm.single.galevox", "TESK Galevox" },
        { "qm.single.istra", "TESK Istra" },
        { "qm.single.jovell", "TESK Jovell" },
        { "qm.single.kestrin", "TESK Kestrin" },
        { "qm.single.lumora", "TESK Lumora" },
        { "qm.single.mirelle", "TESK Mirelle" },
        { "qm.single.norvane", "TESK Norvane" },
        { "qm.single.ostrel", "TESK Ostrel" },
        { "qm.single.pavline", "TESK Pavline" },
        { "qm.single.quillon", "TESK Quillon" },
        { "qm.single.rendalo", "TESK Rendalo" },
        { "qm.single.sylvar", "TESK Sylvar" },
        { "qm.single.tessaly", "TESK Tessaly" },
        { "qm.single.umbrello", "TESK Umbrello" },
        { "qm.single.velwyn", "TESK Velwyn" },
        { "qm.single.wrenna", "TESK Wrenna" },
        { "qm.single.xyloe", "TESK Xyloe" },
        { "qm.single.yarrowby", "TESK Yarrowby" },
        { "qm.single.zephine", "TESK Zephine" },
        { "qm.single.aurelle", "TESK Aurelle" },

        // Bundles
        { "qm.bundle.moxter3", "TESK Moxter 3 Bundle" },
        { "qm.bundle.moxter3.plus", "TESK Moxter 3 Bundle Plus" },
        { "qm.bundle.moxter3.studio", "TESK Moxter 3 Studio Bundle" },
        { "qm.bundle.galevox", "TESK Galevox Voices" },
        { "qm.bundle.voices", "TESK Voices Collection" },
        { "qm.bundle.starter", "TESK Starter Bundle" },
        { "qm.bundle.plus", "TESK Plus Bundle" },
        { "qm.bundle.studio", "TESK Studio Bundle" },
        { "qm.bundle.producer", "TESK Producer Bundle" },
        { "qm.bundle.premium", "TESK Premium Bundle" },
        { "qm.bundle.ultimate", "TESK Ultimate Bundle" },
        { "qm.bundle.ultimate.plus", "TESK Ultimate Bundle Plus" },
        { "qm.bundle.complete", "TESK Complete Bundle" },
        { "qm.bundle.keys", "TESK Keys Pair" },
        { "qm.bundle.keys.plus", "TESK Keys Collection" },
        { "qm.bundle.rhythm", "TESK Rhythm Pair" },
        { "qm.bundle.rhythm.plus", "TESK Rhythm Collection" },
        { "qm.bundle.orchestral", "TESK Orchestral Pair" },
        { "qm.bundle.orchestral.plus", "TESK Orchestral Collection" },
        { "qm.bundle.ambient", "TESK Ambient Pair" },
        { "qm.bundle.ambient.plus", "TESK Ambient Collection" },
        { "qm.bundle.synth", "TESK Synth Pair" },
        { "qm.bundle.trio", "TESK Trio Bundle" },
        { "qm.bundle.trio.plus", "TESK Trio Bundle Plus" },
        { "qm.bundle.vocal", "TESK Vocal Pair" },
    };

    // A linear scan of all 51 rows, comparing std::string with each row's C string. The match is
    // exact and case-sensitive, so "QM.single.brisa", a prefix such as "qm.single" or an
    // identifier with a trailing space all give false.
    bool isTeskLumistoFamily (const std::string& productIdentifier)
    {
        for (const auto& item : QmItems)
            if (productIdentifier == item.productIdentifier)
                return true;

        return false;
    }
} // namespace tesk::lumisto::authorizer
