#include "GifDecoder.h"

#include <array>
#include <cstring>
#include <vector>

namespace
{
    constexpr int maxCodes = 4096; // 12-bit codes at most

    struct Reader
    {
        const juce::uint8* data;
        size_t size, pos;

        bool has (size_t n) const { return n <= size - pos; }
    };

    /** Reads a colour table of `entries` colours into `palette`; false when the data ends first. */
    bool readPalette (Reader& in, int entries, std::array<juce::PixelARGB, 256>& palette)
    {
        if (! in.has ((size_t)entries * 3))
            return false;
        for (int i = 0; i < entries; ++i, in.pos += 3)
            palette[(size_t)i] =
                juce::PixelARGB (0xff, in.data[in.pos], in.data[in.pos + 1], in.data[in.pos + 2]);
        return true;
    }

    /** The data sub-blocks that follow, joined; stops at the terminator or where the data ends. */
    std::vector<juce::uint8> readSubBlocks (Reader& in)
    {
        std::vector<juce::uint8> joined;
        while (in.has (1))
        {
            const size_t length = in.data[in.pos++];
            if (length == 0)
                break;
            const auto n = juce::jmin (length, in.size - in.pos);
            joined.insert (joined.end(), in.data + in.pos, in.data + in.pos + n);
            in.pos += n;
        }
        return joined;
    }

    /** The rows of an interlaced picture in the order its data gives them. */
    std::vector<int> rowOrder (int height, bool interlaced)
    {
        std::vector<int> rows;
        rows.reserve ((size_t)height);
        if (! interlaced)
        {
            for (int y = 0; y < height; ++y)
                rows.push_back (y);
            return rows;
        }
        const int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < height; y += steps[pass])
                rows.push_back (y);
        return rows;
    }

    /** Decodes the LZW stream into `indices` (width × height colour indices) until it ends, the
        data runs out or the picture is full; how many indices it wrote. */
    size_t decodeLzw (const std::vector<juce::uint8>& stream, int minimumCodeSize,
                      std::vector<juce::uint8>& indices)
    {
        const int clearCode = 1 << minimumCodeSize, endCode = clearCode + 1;
        std::vector<juce::uint16> prefix (maxCodes);
        std::vector<juce::uint8> suffix (maxCodes), first (maxCodes), string (maxCodes + 1);
        for (int i = 0; i < clearCode; ++i)
            suffix[(size_t)i] = first[(size_t)i] = (juce::uint8)i;

        int codeSize = minimumCodeSize + 1, next = clearCode + 2, previous = -1;
        size_t bit = 0, written = 0;
        const auto totalBits = stream.size() * 8;

        while (written < indices.size() && bit + (size_t)codeSize <= totalBits)
        {
            int code = 0;
            for (int j = 0; j < codeSize; ++j, ++bit)
                code |= ((stream[bit >> 3] >> (bit & 7)) & 1) << j;

            if (code == clearCode)
            {
                codeSize = minimumCodeSize + 1;
                next = clearCode + 2;
                previous = -1;
                continue;
            }
            if (code == endCode || code > next || (previous < 0 && code >= clearCode))
                break; // the end, or a code no encoder could have written

            if (previous >= 0 && next < maxCodes)
            {
                // The new entry: the previous string and the first index of this one (which for
                // the entry being defined right now is the previous string's first).
                prefix[(size_t)next] = (juce::uint16)previous;
                suffix[(size_t)next] = code == next ? first[(size_t)previous] : first[(size_t)code];
                first[(size_t)next] = first[(size_t)previous];
                ++next;
                if (next == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
            else if (code == next)
            {
                break; // the table is full and cannot define it
            }

            // Each entry's prefix is an earlier code, so the walk ends within maxCodes steps.
            size_t length = 0;
            for (int c = code; length < string.size(); c = prefix[(size_t)c])
            {
                string[length++] = suffix[(size_t)c];
                if (c < clearCode)
                    break;
            }
            while (length > 0 && written < indices.size())
                indices[written++] = string[--length];

            previous = code;
        }
        return written;
    }
} // namespace

juce::Image GifDecoder::decode (const void* data, size_t size, int maxSide)
{
    if (data == nullptr || size < 13 || maxSide <= 0)
        return {};

    Reader in{ static_cast<const juce::uint8*> (data), size, 0 };
    if (std::memcmp (in.data, "GIF87a", 6) != 0 && std::memcmp (in.data, "GIF89a", 6) != 0)
        return {};

    std::array<juce::PixelARGB, 256> palette{};
    const auto screenFlags = in.data[10];
    in.pos = 13;
    if ((screenFlags & 0x80) != 0 && ! readPalette (in, 2 << (screenFlags & 7), palette))
        return {};

    int transparent = -1;
    while (in.has (1))
    {
        const auto introducer = in.data[in.pos++];
        if (introducer == ';')
            return {};

        if (introducer == '!')
        {
            if (! in.has (1))
                return {};
            const auto label = in.data[in.pos++];
            const auto blocks = readSubBlocks (in);
            if (label == 0xf9 && blocks.size() >= 4 && (blocks[0] & 1) != 0)
                transparent = blocks[3];
            continue;
        }

        if (introducer != ',')
            continue;

        if (! in.has (10))
            return {};
        const auto* descriptor = in.data + in.pos;
        const int width = descriptor[4] | (descriptor[5] << 8), height = descriptor[6] | (descriptor[7] << 8);
        const auto flags = descriptor[8];
        in.pos += 9;

        if (width == 0 || height == 0 || width > maxSide || height > maxSide)
            return {};
        if ((flags & 0x80) != 0 && ! readPalette (in, 2 << (flags & 7), palette))
            return {};
        if (! in.has (1))
            return {};
        const int minimumCodeSize = in.data[in.pos++];
        if (minimumCodeSize < 2 || minimumCodeSize > 8)
            return {};

        std::vector<juce::uint8> indices ((size_t)width * (size_t)height, 0);
        const auto written = decodeLzw (readSubBlocks (in), minimumCodeSize, indices);

        const bool hasAlpha = transparent >= 0;
        if (hasAlpha)
            palette[(size_t)transparent] = juce::PixelARGB (0, 0, 0, 0);

        // Pixels the data does not reach stay clear; colours past the tables are transparent black.
        juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        const auto rows = rowOrder (height, (flags & 0x40) != 0);
        for (size_t r = 0; r < rows.size() && r * (size_t)width < written; ++r)
        {
            auto* line = bitmap.getLinePointer (rows[r]);
            for (int x = 0; x < width && r * (size_t)width + (size_t)x < written; ++x)
            {
                auto colour = palette[indices[r * (size_t)width + (size_t)x]];
                auto* pixel = line + (size_t)x * (size_t)bitmap.pixelStride;
                if (hasAlpha)
                {
                    colour.premultiply();
                    reinterpret_cast<juce::PixelARGB*> (pixel)->set (colour);
                }
                else
                {
                    reinterpret_cast<juce::PixelRGB*> (pixel)->set (colour);
                }
            }
        }
        return image;
    }

    return {};
}
