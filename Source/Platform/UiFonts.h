#pragma once

/** Typefaces the hub asks for by name, per platform. */
namespace UiFonts
{
    /** A sans-serif typeface that holds the Japanese glyphs, used as the default sans-serif
        typeface when the user interface is in Japanese. */
#if defined(__APPLE__)
    inline constexpr const char* japaneseSansSerif = "Arial Unicode MS";
#else
    // Morisawa's BIZ UDPGothic (Debian's fonts-morisawa-bizud-gothic): a proportional Japanese
    // sans-serif with separate Regular and Bold faces, so bold titles are drawn bold. The
    // framework's Linux font scan reads .ttf and .otf files but not font collections (.ttc), so
    // the Noto CJK faces, shipped only as collections, are invisible to it; IPA's Gothic has no
    // bold face, and the framework draws a missing bold with the regular face.
    inline constexpr const char* japaneseSansSerif = "BIZ UDPGothic";
#endif
} // namespace UiFonts
