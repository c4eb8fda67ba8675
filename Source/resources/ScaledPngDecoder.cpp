#include "ScaledPngDecoder.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace
{
    // Far above any picture the hub embeds; bounds what a broken header could make us allocate.
    constexpr png_uint_32 maxSide = 16384;

    // An interlaced picture is held whole while its passes arrive; larger ones are not decoded.
    constexpr juce::uint64 maxInterlacedPixels = 4096 * 4096;

    struct MemoryInput
    {
        const png_byte* data;
        size_t size;
        size_t offset;
    };

    void readFromMemory (png_structp png, png_bytep out, png_size_t count)
    {
        auto* input = static_cast<MemoryInput*> (png_get_io_ptr (png));

        if (count > input->size - input->offset)
            png_error (png, "truncated");

        std::memcpy (out, input->data + input->offset, count);
        input->offset += count;
    }

    // libpng's own handlers print to stderr; a picture we cannot read is simply not decoded here.
    void quietError (png_structp png, png_const_charp)
    {
        png_longjmp (png, 1);
    }
    void quietWarning (png_structp, png_const_charp)
    {
    }

    struct Header
    {
        png_uint_32 width = 0, height = 0;
        int passes = 1;
        bool hasAlpha = false;
    };

    /** What the row reader writes into: prepared by the caller, so that no object with a
        destructor lives in a frame that libpng's error handling may leave by longjmp. */
    struct Target
    {
        int width = 0, height = 0;
        png_byte* row = nullptr;          // one source row, RGBA
        png_byte* whole = nullptr;        // all source rows, RGBA, for an interlaced picture only
        juce::uint64* sums = nullptr;     // 4 per target pixel: premultiplied R, G, B and A
        juce::uint32* columnOf = nullptr; // target column of each source column
        juce::uint32* columnCount = nullptr;
        juce::uint8* pixels = nullptr;
        int lineStride = 0, pixelStride = 0;
        bool argb = false;
    };

    bool readHeader (png_structp png, png_infop info, Header& header)
    {
        if (setjmp (png_jmpbuf (png)))
            return false;

        png_read_info (png, info);

        header.width = png_get_image_width (png, info);
        header.height = png_get_image_height (png, info);

        const auto colourType = png_get_color_type (png, info);
        header.hasAlpha =
            (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS) != 0;

        // Every kind of PNG arrives as 8-bit RGBA rows.
        png_set_expand (png);
        png_set_strip_16 (png);
        png_set_gray_to_rgb (png);
        png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
        header.passes = png_set_interlace_handling (png);
        png_read_update_info (png, info);

        return png_get_rowbytes (png, info) == (png_size_t)header.width * 4;
    }

    void writeTargetRow (Target& target, int targetRow, juce::uint32 rowsSummed)
    {
        auto* line = target.pixels + (size_t)targetRow * (size_t)target.lineStride;

        for (int x = 0; x < target.width; ++x)
        {
            const auto count = (juce::uint64)target.columnCount[x] * rowsSummed;
            const auto* sum = target.sums + (size_t)x * 4;
            auto* pixel = line + (size_t)x * (size_t)target.pixelStride;

            // Averages of premultiplied values, rounded; alpha averaged as it is.
            const auto r = (juce::uint8) ((sum[0] + count * 255 / 2) / (count * 255));
            const auto g = (juce::uint8) ((sum[1] + count * 255 / 2) / (count * 255));
            const auto b = (juce::uint8) ((sum[2] + count * 255 / 2) / (count * 255));
            const auto a = (juce::uint8) ((sum[3] + count / 2) / count);

            if (target.argb)
                reinterpret_cast<juce::PixelARGB*> (pixel)->setARGB (a, r, g, b);
            else
                reinterpret_cast<juce::PixelRGB*> (pixel)->setARGB (0xff, r, g, b);
        }

        std::memset (target.sums, 0, sizeof (juce::uint64) * 4 * (size_t)target.width);
    }

    bool readRows (png_structp png, png_infop info, const Header& header, Target& target)
    {
        if (setjmp (png_jmpbuf (png)))
            return false;

        // An interlaced picture's rows are complete only after its last pass, so it is read
        // whole first; each pass fills in its own pixels of the rows.
        if (target.whole != nullptr)
            for (int pass = 0; pass < header.passes; ++pass)
                for (png_uint_32 y = 0; y < header.height; ++y)
                    png_read_row (png, target.whole + (size_t)y * header.width * 4, nullptr);

        int currentRow = 0;
        juce::uint32 rowsSummed = 0;

        for (png_uint_32 y = 0; y < header.height; ++y)
        {
            const png_byte* row = target.row;
            if (target.whole != nullptr)
                row = target.whole + (size_t)y * header.width * 4;
            else
                png_read_row (png, target.row, nullptr);

            const auto targetRow = (int)((juce::uint64)y * (juce::uint64)target.height / header.height);

            if (targetRow != currentRow)
            {
                writeTargetRow (target, currentRow, rowsSummed);
                currentRow = targetRow;
                rowsSummed = 0;
            }

            for (png_uint_32 x = 0; x < header.width; ++x)
            {
                const auto* source = row + (size_t)x * 4;
                auto* sum = target.sums + (size_t)target.columnOf[x] * 4;
                const juce::uint64 alpha = source[3];
                sum[0] += source[0] * alpha;
                sum[1] += source[1] * alpha;
                sum[2] += source[2] * alpha;
                sum[3] += alpha;
            }

            ++rowsSummed;
        }

        writeTargetRow (target, currentRow, rowsSummed);
        png_read_end (png, nullptr);
        return true;
    }

    /** Owns libpng's read structures for the length of one decode. */
    struct ReadStructs
    {
        ReadStructs()
        {
            png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
            if (png != nullptr)
                info = png_create_info_struct (png);
        }

        ~ReadStructs() { png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr); }

        png_structp png = nullptr;
        png_infop info = nullptr;
    };
} // namespace

juce::Image ScaledPngDecoder::decode (const void* data, size_t size, int width, int height)
{
    if (data == nullptr || size < 8 || width <= 0 || height < 0 ||
        png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) != 0)
        return {};

    ReadStructs structs;
    if (structs.info == nullptr)
        return {};

    MemoryInput input{ static_cast<const png_byte*> (data), size, 0 };
    png_set_read_fn (structs.png, &input, readFromMemory);
    png_set_user_limits (structs.png, maxSide, maxSide);

    Header header;
    if (! readHeader (structs.png, structs.info, header) || header.width == 0 || header.height == 0)
        return {};

    const bool interlaced = header.passes > 1;
    if (interlaced && (juce::uint64)header.width * header.height > maxInterlacedPixels)
        return {};

    if (height == 0)
        height = juce::jmax (1, juce::roundToInt ((double)header.height * width / header.width));

    if ((png_uint_32)width > header.width || (png_uint_32)height > header.height)
        return {};

    std::vector<png_byte> row ((size_t)header.width * 4);
    std::vector<png_byte> whole (interlaced ? (size_t)header.width * header.height * 4 : 0);
    std::vector<juce::uint64> sums ((size_t)width * 4);
    std::vector<juce::uint32> columnOf (header.width), columnCount ((size_t)width);

    for (png_uint_32 x = 0; x < header.width; ++x)
    {
        columnOf[x] = (juce::uint32) ((juce::uint64)x * (juce::uint64)width / header.width);
        ++columnCount[columnOf[x]];
    }

    juce::Image result (header.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false);
    {
        const juce::Image::BitmapData bitmap (result, juce::Image::BitmapData::writeOnly);

        Target target;
        target.width = width;
        target.height = height;
        target.row = row.data();
        target.whole = interlaced ? whole.data() : nullptr;
        target.sums = sums.data();
        target.columnOf = columnOf.data();
        target.columnCount = columnCount.data();
        target.pixels = bitmap.data;
        target.lineStride = bitmap.lineStride;
        target.pixelStride = bitmap.pixelStride;
        target.argb = header.hasAlpha;

        if (! readRows (structs.png, structs.info, header, target))
            return {};
    }

    return result;
}
