#pragma once

/** Typefaces the hub asks for by name, per platform. */
namespace UiFonts
{
    /** A sans-serif typeface that holds the Japanese glyphs, used as the default sans-serif
        typeface when the user interface is in Japanese. */
#if defined(__APPLE__)
    inline constexpr const char* japaneseSansSerif = "Arial Unicode MS";
#else
    // The proportional face of Debian's fonts-ipafont-gothic. The framework's Linux font scan
    // reads .ttf and .otf files but not font collections (.ttc), so the Noto CJK faces, shipped
    // only as collections, are invisible to it.
    inline constexpr const char* japaneseSansSerif = "IPAPGothic";
#endif
} // namespace UiFonts
