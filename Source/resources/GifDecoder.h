#pragma once

#include <juce_graphics/juce_graphics.h>

/** Decodes the first picture of a GIF, with every read and table index checked.

    The framework's GIF loader trusts the data: an LZW code size above 8 makes it fill a code
    table far past its end, a file that ends inside the picture's data makes it read on past its
    buffer, and its code chains are not checked for loops. Here the code size must be one GIF
    allows (2 to 8), each table entry's prefix is an earlier entry (so a chain always ends), and
    the picture stops where the data does. Any thread.
*/
namespace GifDecoder
{
    /** The first picture of the GIF in `data`, sized by its own descriptor as the framework's
        loader sizes it: ARGB when a graphic control extension before it names a transparent
        colour, else RGB. A null image when the data is not a GIF, holds no picture, gives an
        LZW code size other than 2 to 8, or a side is 0 or above maxSide. Pixels the data does
        not reach stay transparent (or black); codes the data breaks off at end the picture. */
    juce::Image decode (const void* data, size_t size, int maxSide);
} // namespace GifDecoder
