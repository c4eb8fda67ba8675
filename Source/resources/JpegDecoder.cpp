#include "JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace
{
    /** libjpeg's error manager and the place its handler jumps back to. */
    struct ErrorManager
    {
        jpeg_error_mgr base; // first: libjpeg hands the handler a pointer to it
        std::jmp_buf jump;
    };

    [[noreturn]] void jumpBack (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<ErrorManager*> (info->err)->jump, 1);
    }

    // Warnings (a picture cut short is finished in grey) are not printed.
    void quietMessage (j_common_ptr, int)
    {
    }
    void quietOutput (j_common_ptr)
    {
    }

    /** What the row reader writes into: prepared by the caller, so that no object with a
        destructor lives in a frame that the error handler may leave by longjmp. */
    struct Target
    {
        JSAMPROW row = nullptr; // one decoded row, RGB
        juce::uint8* pixels = nullptr;
        int lineStride = 0, pixelStride = 0;
    };

    bool create (jpeg_decompress_struct& info, ErrorManager& errors, const void* data, size_t size)
    {
        if (setjmp (errors.jump))
            return false;

        jpeg_create_decompress (&info);
        jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long)size);
        return true;
    }

    bool readHeader (jpeg_decompress_struct& info, ErrorManager& errors)
    {
        if (setjmp (errors.jump))
            return false;

        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
            return false;

        info.out_color_space = JCS_RGB;
        jpeg_calc_output_dimensions (&info);
        return info.output_components == 3;
    }

    bool readRows (jpeg_decompress_struct& info, ErrorManager& errors, Target& target)
    {
        if (setjmp (errors.jump))
            return false;

        if (! jpeg_start_decompress (&info) || info.output_components != 3)
            return false;

        while (info.output_scanline < info.output_height)
        {
            auto* line = target.pixels + (size_t)info.output_scanline * (size_t)target.lineStride;
            if (jpeg_read_scanlines (&info, &target.row, 1) != 1)
                return false;

            const auto* source = target.row;
            for (JDIMENSION x = 0; x < info.output_width; ++x, source += 3)
                reinterpret_cast<juce::PixelRGB*> (line + (size_t)x * (size_t)target.pixelStride)
                    ->setARGB (0xff, source[0], source[1], source[2]);
        }

        jpeg_finish_decompress (&info);
        return true;
    }

    /** Owns libjpeg's decompressor for the length of one decode. */
    struct Decompressor
    {
        Decompressor()
        {
            jpeg_std_error (&errors.base);
            errors.base.error_exit = jumpBack;
            errors.base.emit_message = quietMessage;
            errors.base.output_message = quietOutput;
            info.err = &errors.base;
        }

        // Safe whether or not the decompressor was ever created: its memory manager is then null.
        ~Decompressor() { jpeg_destroy_decompress (&info); }

        jpeg_decompress_struct info{};
        ErrorManager errors{};
    };
} // namespace

juce::Image JpegDecoder::decode (const void* data, size_t size, int maxSide)
{
    if (data == nullptr || size < 3 || maxSide <= 0)
        return {};

    Decompressor jpeg;
    if (! create (jpeg.info, jpeg.errors, data, size) || ! readHeader (jpeg.info, jpeg.errors))
        return {};

    const auto width = jpeg.info.output_width, height = jpeg.info.output_height;
    if (width == 0 || height == 0 || width > (JDIMENSION)maxSide || height > (JDIMENSION)maxSide)
        return {};

    std::vector<JSAMPLE> row ((size_t)width * 3);
    juce::Image result (juce::Image::RGB, (int)width, (int)height, false);
    {
        const juce::Image::BitmapData bitmap (result, juce::Image::BitmapData::writeOnly);

        Target target;
        target.row = row.data();
        target.pixels = bitmap.data;
        target.lineStride = bitmap.lineStride;
        target.pixelStride = bitmap.pixelStride;

        if (! readRows (jpeg.info, jpeg.errors, target))
            return {};
    }

    return result;
}
