#include "AccountPicture.h"

#include "GifDecoder.h"
#include "JpegDecoder.h"
#include "ScaledPngDecoder.h"

#include <cstring>
#include <limits>

namespace
{
    enum class Kind
    {
        none,
        png,
        jpeg,
        gif
    };

    /** The kind of picture the framework's loaders take the data for, asked in the order the
        framework asks them, so that the header read here is the one the decoder reads. */
    Kind kindOf (const void* data, size_t size)
    {
        juce::MemoryInputStream in (data, size, false);
        if (juce::PNGImageFormat().canUnderstand (in))
            return Kind::png;
        in.setPosition (0);
        if (juce::JPEGImageFormat().canUnderstand (in))
            return Kind::jpeg;
        in.setPosition (0);
        if (juce::GIFImageFormat().canUnderstand (in))
            return Kind::gif;
        return Kind::none;
    }

    int bigEndian16 (const juce::uint8* p)
    {
        return (p[0] << 8) | p[1];
    }
    int littleEndian16 (const juce::uint8* p)
    {
        return p[0] | (p[1] << 8);
    }

    juce::uint32 bigEndian32 (const juce::uint8* p)
    {
        return ((juce::uint32)p[0] << 24) | ((juce::uint32)p[1] << 16) | ((juce::uint32)p[2] << 8) | p[3];
    }

    /** The image header chunk, which must come first. */
    bool pngDimensions (const juce::uint8* d, size_t size, juce::int64& w, juce::int64& h)
    {
        static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        if (size < 24 || std::memcmp (d, signature, 8) != 0 || std::memcmp (d + 12, "IHDR", 4) != 0)
            return false;
        w = bigEndian32 (d + 16);
        h = bigEndian32 (d + 20);
        return true;
    }

    /** The first frame header, found by walking the marker segments up to the first scan. */
    bool jpegDimensions (const juce::uint8* d, size_t size, juce::int64& w, juce::int64& h)
    {
        size_t pos = 2;
        while (pos < size)
        {
            // Bytes between segments are skipped up to the next marker, as the decoder does.
            if (d[pos] != 0xff)
            {
                ++pos;
                continue;
            }
            while (pos < size && d[pos] == 0xff)
                ++pos;
            if (pos >= size)
                return false;

            const auto marker = d[pos++];
            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8))
                continue; // markers without a segment
            if (marker == 0xd9 || marker == 0xda || pos + 2 > size)
                return false; // the image ends or its data starts before any frame header

            const auto length = (size_t)bigEndian16 (d + pos);
            if (length < 2 || pos + length > size)
                return false;

            const bool frameHeader =
                marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (frameHeader)
            {
                if (length < 7)
                    return false;
                h = bigEndian16 (d + pos + 3);
                w = bigEndian16 (d + pos + 5);
                return true;
            }
            pos += length;
        }
        return false;
    }

    /** The first image descriptor, reached by the same walk as GifDecoder takes (which sizes its
        picture by that descriptor, not by the logical screen). */
    bool gifDimensions (const juce::uint8* d, size_t size, juce::int64& w, juce::int64& h)
    {
        if (size < 13 || (std::memcmp (d, "GIF87a", 6) != 0 && std::memcmp (d, "GIF89a", 6) != 0))
            return false;
        if (littleEndian16 (d + 6) == 0 || littleEndian16 (d + 8) == 0)
            return false;

        size_t pos = 13;
        if ((d[10] & 0x80) != 0)
            pos += 3 * (size_t)(2 << (d[10] & 7));

        // One data block: its length byte and its bytes. False when it runs past the end.
        auto skipBlock = [&] (size_t& blockLength)
        {
            if (pos >= size)
                return false;
            blockLength = d[pos++];
            if (blockLength > size - pos)
                return false;
            pos += blockLength;
            return true;
        };

        while (pos < size)
        {
            const auto introducer = d[pos++];
            if (introducer == ';')
                return false;

            if (introducer == '!')
            {
                if (pos >= size)
                    return false;
                ++pos; // the label
                size_t n = 0;
                do
                {
                    if (! skipBlock (n))
                        return false;
                } while (n > 0);
                continue;
            }

            if (introducer != ',')
                continue;

            if (size - pos < 9)
                return false;
            w = littleEndian16 (d + pos + 4);
            h = littleEndian16 (d + pos + 6);
            return true;
        }
        return false;
    }

    bool acceptable (juce::int64 w, juce::int64 h)
    {
        return w > 0 && h > 0 && w <= AccountPicture::maxSide && h <= AccountPicture::maxSide;
    }

    /** The size a w × h picture is decoded at: drawnSide on its shorter side when larger. */
    juce::Rectangle<int> decodedSize (int w, int h)
    {
        const auto shorter = juce::jmin (w, h);
        if (shorter <= AccountPicture::drawnSide)
            return { w, h };

        const auto scale = (double)AccountPicture::drawnSide / shorter;
        return { juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)) };
    }
} // namespace

bool AccountPicture::readDimensions (const void* data, size_t size, int& width, int& height)
{
    if (data == nullptr)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    juce::int64 w = 0, h = 0;
    bool read = false;

    switch (kindOf (data, size))
    {
        case Kind::png:
            read = pngDimensions (bytes, size, w, h);
            break;
        case Kind::jpeg:
            read = jpegDimensions (bytes, size, w, h);
            break;
        case Kind::gif:
            read = gifDimensions (bytes, size, w, h);
            break;
        case Kind::none:
            break;
    }

    if (! read || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return false;

    width = (int)w;
    height = (int)h;
    return true;
}

juce::Image AccountPicture::decode (const void* data, size_t size)
{
    int w = 0, h = 0;
    if (data == nullptr || size == 0 || (juce::int64)size > maxBytes || ! readDimensions (data, size, w, h) ||
        ! acceptable (w, h))
        return {};

    const auto target = decodedSize (w, h);

    // Every PNG, interlaced or broken too, stays with the row decoder and its own error handling.
    // The framework's PNG loader is never given one: built against the system's libpng, its error
    // handler returns where libpng expects it to jump, and libpng then jumps into that handler's
    // finished frame, so any error in the data (a bad row filter, data running short) crashes.
    const auto kind = kindOf (data, size);
    if (kind == Kind::png)
        return ScaledPngDecoder::decode (data, size, target.getWidth(), target.getHeight());

    // Nor is any JPEG or GIF given to the framework's loaders: the JPEG loader's error handler
    // returns into libjpeg, which expects it not to and goes on with broken state, and the GIF
    // loader trusts the code size and block lengths it reads. Both are decoded whole, bounded by
    // the header read above.
    const auto full = kind == Kind::jpeg ? JpegDecoder::decode (data, size, maxSide)
                                         : GifDecoder::decode (data, size, maxSide);

    if (! full.isValid() || full.getWidth() != w || full.getHeight() != h)
        return {};

    if (target.getWidth() == w && target.getHeight() == h)
        return full;

    return full.rescaled (target.getWidth(), target.getHeight(), juce::Graphics::highResamplingQuality);
}

juce::Image AccountPicture::load (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > maxBytes)
        return {};

    // Read no more than the limit allows, whatever the file has grown to since.
    juce::MemoryBlock data;
    if (in.readIntoMemoryBlock (data, maxBytes + 1) > (size_t)maxBytes)
        return {};

    return decode (data.getData(), data.getSize());
}
