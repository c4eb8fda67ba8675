#pragma once

#include <juce_graphics/juce_graphics.h>

/** Decodes a PNG straight to a smaller size, one source row at a time.

    The framework's loader decodes a picture whole before it can be scaled, so drawing a
    1000 × 1780 picture 400 pixels wide briefly needs seven megabytes for the full-size copy.
    This decoder reads the rows through libpng and averages each block of source pixels into
    the target pixel as the rows arrive (an area average, as the framework's own downscaling
    gives), so it needs one source row and one row of sums besides the result.

    An interlaced picture's rows arrive over several passes, so it is read whole first (up to
    4096 × 4096 pixels) and then averaged down the same way. Errors in the data are handled here
    and give a null image. Only shrinking is done here: for a larger size, and for data that is
    not a PNG, it returns a null image too. Any thread.
*/
namespace ScaledPngDecoder
{
    /** The picture in `data` at width × height, or a null image when this decoder cannot produce
        it (not a PNG, broken data, larger than the source, a side not positive, or interlaced and
        more than 4096 × 4096 pixels).
        A height of 0 keeps the picture's proportions. */
    juce::Image decode (const void* data, size_t size, int width, int height);
} // namespace ScaledPngDecoder
