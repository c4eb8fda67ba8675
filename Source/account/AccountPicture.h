#pragma once

#include <juce_graphics/juce_graphics.h>

/** The account's picture, read from a file the account service named.

    The picture comes from outside and the image loaders allocate width × height × 4 bytes as
    the header declares them, so a small file can ask for gigabytes. The header is read here
    first, and pictures larger than anything the account header could draw are refused before
    any decoder runs: more than maxSide pixels on a side or more than maxBytes of data. What
    passes is decoded straight to at most drawnSide pixels on its shorter side (every PNG through
    ScaledPngDecoder, which handles broken data itself); a JPEG (through JpegDecoder) or a GIF
    (through GifDecoder) is decoded whole, bounded by the same header check, and is
    then scaled down.

    Any thread.
*/
namespace AccountPicture
{
    /** Pictures with a longer side are refused. */
    constexpr int maxSide = 4096;

    /** Files larger than this are refused unread. */
    constexpr juce::int64 maxBytes = 4 * 1024 * 1024;

    /** The shorter side of a decoded picture at most: the header draws the avatar a few tens of
        pixels across, and high-density screens twice that. */
    constexpr int drawnSide = 256;

    /** The width and height a PNG, JPEG or GIF declares, as the decoder of its kind would read
        them; false when the data is none of those or its header cannot be read. */
    bool readDimensions (const void* data, size_t size, int& width, int& height);

    /** The picture, scaled down to drawnSide on its shorter side when larger; a null image when
        it cannot be decoded or is refused (too many bytes, a side above maxSide). */
    juce::Image decode (const void* data, size_t size);

    /** The picture in the file, as decode() gives it; a file above maxBytes is not read. */
    juce::Image load (const juce::File& file);
} // namespace AccountPicture
