#pragma once

#include <juce_graphics/juce_graphics.h>

/** Embedded pictures decoded at the size they are drawn.

    A banner is 1000 pixels wide and the launch picture 1000 × 1780, while the window draws them
    a few hundred pixels wide: keeping the full-size decodes would hold several times the memory
    the window needs. These helpers decode once, keep only the scaled copy (in juce::ImageCache,
    under a key made of the data's address and the size, so every caller shares it) and let the
    full-size picture go at once. Message thread (the image cache is not meant for several).
*/
namespace ZylHubImages
{
    /** The PNG at `data` scaled to `width` pixels, its height in proportion; a null image when
        the data cannot be decoded or the width is not positive. */
    juce::Image decodedAtWidth (const void* data, int size, int width);

    /** The PNG at `data` scaled to exactly width × height; a null image when it cannot be decoded
        or a side is not positive. */
    juce::Image decodedAtSize (const void* data, int size, int width, int height);
} // namespace ZylHubImages
