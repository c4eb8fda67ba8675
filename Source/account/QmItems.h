#pragma once

#include <string>

namespace tesk::lumisto::authorizer
{
    /** One product of the family as the account service identifies it: either a single product
        ("qm.single.<word>") or a bundle ("qm.bundle.<name>"). */
    struct QmItem
    {
        const char* productIdentifier;
        const char* name;
    };

    /** The number of rows of QmItems. */
    constexpr int numQmItems = 51;

    /** The family table: every account product identifier that belongs to the family. The
        catalogue's grant table holds exactly these identifiers. Constant-initialised, so it may
        be read during static initialisation and from any thread. */
    extern const QmItem QmItems[numQmItems];

    /** True when the identifier equals, byte for byte, the identifier of one row of QmItems.
        May be called from any thread. */
    bool isTeskLumistoFamily (const std::string& productIdentifier);
} // namespace tesk::lumisto::authorizer
