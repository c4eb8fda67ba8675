/*
 * Tests the three image decoders and the hub's picture cache against pictures built here. Gradient
 * pictures are encoded to PNG by the framework or, for interlacing, by libpng directly. The scaled
 * PNG decoder must match the framework's decode-then-rescale within a small tolerance, and it must
 * decode interlaced and plain files alike. GIFs are assembled byte by byte from chosen LZW codes,
 * so each case fixes exactly which codes the decoder meets. Every decoder is also fed broken, cut,
 * oversized or empty input and must return an invalid image.
 */
#include <gtest/gtest.h>

#include "GifDecoder.h"
#include "JpegDecoder.h"
#include "ScaledPngDecoder.h"
#include "TestSupport.h"
#include "ZylHubImages.h"
#include "ZylU_Images.h"

#include <png.h>

#include <vector>

namespace
{
    /** Smooth gradients in both directions and, when asked, varying transparency. */
    juce::Image pattern (juce::Image::PixelFormat format, int width, int height)
    {
        juce::Image image (format, width, height, true);
        // Each channel grows with position: at x = 500 of 1000, red is 500 * 255 / 1000 = 127.
        // Alpha falls from 255 at the left to no less than 56, since x * 200 / width stays below
        // 200, so no pixel is fully transparent.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (
                    x, y,
                    juce::Colour ((juce::uint8) (x * 255 / width), (juce::uint8) (y * 255 / height),
                                  (juce::uint8) ((x + y) * 255 / (width + height)),
                                  format == juce::Image::ARGB ? (juce::uint8) (255 - x * 200 / width)
                                                              : (juce::uint8)255));
        return image;
    }

    juce::MemoryBlock encode (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        // This is the framework's own PNG writer, so its output is what the framework's loader
        // reads back as the reference.
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    /** The picture as an 8-bit RGBA PNG written by libpng, interlaced when asked (the
        framework's writer never interlaces). */
    juce::MemoryBlock encodeRgba (const juce::Image& image, bool interlaced)
    {
        const auto width = image.getWidth(), height = image.getHeight();
        // Sizes are multiplied as size_t so a large picture cannot overflow int; four bytes per
        // pixel, with rows packed without padding.
        std::vector<png_byte> pixels ((size_t)width * (size_t)height * 4);
        std::vector<png_bytep> rows ((size_t)height);
        for (int y = 0; y < height; ++y)
        {
            // Each row pointer points into the one buffer, which must stay alive until
            // png_write_png has read the rows.
            rows[(size_t)y] = pixels.data() + (size_t)y * (size_t)width * 4;
            for (int x = 0; x < width; ++x)
            {
                const auto colour = image.getPixelAt (x, y);
                auto* p = rows[(size_t)y] + (size_t)x * 4;
                p[0] = colour.getRed();
                p[1] = colour.getGreen();
                p[2] = colour.getBlue();
                p[3] = colour.getAlpha();
            }
        }

        juce::MemoryOutputStream out;
        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png_create_info_struct (png);
        // The write callback appends each chunk to the stream found through the io pointer; no
        // flush callback is given.
        png_set_write_fn (
            png, &out,
            [] (png_structp p, png_bytep data, size_t size)
            { static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (p))->write (data, size); },
            nullptr);
        // 8 bits per channel RGBA, with Adam7 interlacing only when asked.
        png_set_IHDR (png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                      interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                      PNG_FILTER_TYPE_DEFAULT);
        png_set_rows (png, info, rows.data());
        // The identity transform writes the rows exactly as given.
        png_write_png (png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_destroy_write_struct (&png, &info);
        return out.getMemoryBlock();
    }

    /** A GIF of width × height with the four-colour table red, green, blue, white, whose data
        is the given LZW codes (each a code and its width in bits). */
    juce::MemoryBlock gifOf (int width, int height, const std::vector<std::pair<int, int>>& codes,
                             bool interlaced = false, int transparent = -1, int codeSize = 2)
    {
        std::vector<juce::uint8> packed;
        int bit = 0;
        // Codes are packed least significant bit first, each starting where the previous one
        // ended: {4,3} then {1,3} puts bits 0 0 1 and then 1 0 0 into bits 0 to 5 of the first
        // byte, giving 4 + 8 = 12.
        for (const auto& [code, bits] : codes)
            for (int j = 0; j < bits; ++j, ++bit)
            {
                // A new byte starts at each multiple of eight bits, so the last byte may end in
                // unused zero bits.
                if (bit % 8 == 0)
                    packed.push_back (0);
                packed.back() |= (juce::uint8) (((code >> j) & 1) << (bit % 8));
            }

        juce::MemoryOutputStream out;
        out.write ("GIF89a", 6);
        // writeShort writes little-endian, the byte order GIF uses; width and height are cut to 16
        // bits.
        out.writeShort ((short)width);
        out.writeShort ((short)height);
        for (const int b : { 0x81, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255 })
            out.writeByte ((char)b);
        // The graphic control extension, which names the transparent index, is written only when
        // an index is given.
        if (transparent >= 0)
            for (const int b : { (int)'!', 0xf9, 4, 1, 0, 0, transparent, 0 })
                out.writeByte ((char)b);
        out.writeByte (',');
        for (const int v : { 0, 0, width, height })
            out.writeShort ((short)v);
        // The descriptor's flag byte sets only the interlace flag, or nothing at all.
        out.writeByte (interlaced ? 0x40 : 0);
        // This is the minimum code size: with the default 2, the clear code is 4 and the end code
        // 5, as literals uses.
        out.writeByte ((char)codeSize);
        // Image data goes in sub-blocks of at most 255 bytes, each after its length byte: 600
        // packed bytes would go as 255, 255 and 90.
        for (size_t at = 0; at < packed.size(); at += 255)
        {
            const auto n = juce::jmin ((size_t)255, packed.size() - at);
            out.writeByte ((char)n);
            out.write (packed.data() + at, n);
        }
        // A zero-length block ends the data, and ';' ends the file.
        out.writeByte (0);
        out.writeByte (';');
        return out.getMemoryBlock();
    }

    /** Each colour index as a literal code after a clear code, so the code size stays 3. */
    std::vector<std::pair<int, int>> literals (std::initializer_list<int> indices)
    {
        std::vector<std::pair<int, int>> codes;
        // For {0, 1} the codes are 4, 0, 4, 1, 5, each 3 bits wide: a clear before every index
        // resets the table, so no entry ever needs a fourth bit, and the end code closes the data.
        for (const int index : indices)
            codes.insert (codes.end(), { { 4, 3 }, { index, 3 } });
        codes.push_back ({ 5, 3 });
        return codes;
    }

    /** The largest difference of any channel between two pictures of the same size. */
    int largestDifference (const juce::Image& a, const juce::Image& b)
    {
        // The sizes come from a, so b must be at least as large.
        int largest = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                largest =
                    juce::jmax (largest, std::abs (p.getRed() - q.getRed()),
                                std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()));
                largest = juce::jmax (largest, std::abs (p.getAlpha() - q.getAlpha()));
            }
        return largest;
    }
} // namespace

TEST (ScaledPngDecoder, ShrinksAsTheFrameworkDoesWithoutTheFullSizeCopy)
{
    struct Case
    {
        juce::Image::PixelFormat format;
        int width, height, targetWidth, targetHeight;
    };
    const Case cases[] = {
        { juce::Image::RGB, 1000, 200, 370, 74 }, // a banner at row width
        { juce::Image::RGB, 300, 534, 100, 0 },   // the launch picture's shape, proportions kept
        { juce::Image::ARGB, 200, 100, 50, 25 },  // transparency averaged premultiplied
        { juce::Image::RGB, 64, 64, 64, 64 },     // the same size: an exact copy
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height) + " -> " +
                      juce::String (c.targetWidth));
        const auto source = pattern (c.format, c.width, c.height);
        const auto png = encode (source);

        const auto decoded =
            ScaledPngDecoder::decode (png.getData(), png.getSize(), c.targetWidth, c.targetHeight);
        ASSERT_TRUE (decoded.isValid());

        // With a target height of 0, the height follows the proportions: 534 * 100 / 300 = 178 for
        // the second case.
        const auto expectedHeight = c.targetHeight > 0
                                        ? c.targetHeight
                                        : juce::roundToInt ((double)c.height * c.targetWidth / c.width);
        ASSERT_EQ (decoded.getWidth(), c.targetWidth);
        ASSERT_EQ (decoded.getHeight(), expectedHeight);
        // The result has alpha only when the source had it.
        EXPECT_EQ (decoded.hasAlphaChannel(), c.format == juce::Image::ARGB);

        // The reference decodes at full size, then rescales at the framework's best quality. The
        // same width allows no difference at all; a shrink allows up to 24 per channel.
        const auto reference =
            juce::ImageFileFormat::loadFrom (png.getData(), png.getSize())
                .rescaled (c.targetWidth, expectedHeight, juce::Graphics::highResamplingQuality);
        // Both average the source pixels each target pixel covers; they differ in rounding and in
        // how they split the pixels on a block's edge.
        EXPECT_LE (largestDifference (decoded, reference), c.width == c.targetWidth ? 0 : 24);
    }
}

TEST (ScaledPngDecoder, InterlacedPicturesDecodeAsTheSamePictureNotInterlaced)
{
    struct Case
    {
        int width, height, targetWidth, targetHeight;
    };
    const Case cases[] = {
        { 37, 23, 37, 23 },   // whole, with every pass partly filled
        { 300, 120, 75, 30 }, // shrunk
        { 3, 2, 1, 1 },       // smaller than the first pass's block
        { 1, 9, 1, 0 },       // one column: passes without pixels
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height) + " -> " +
                      juce::String (c.targetWidth));
        const auto source = pattern (juce::Image::ARGB, c.width, c.height);
        const auto plain = encodeRgba (source, false), interlaced = encodeRgba (source, true);
        // The two encodings must differ, or the interlaced path would not be tested at all.
        ASSERT_NE (plain, interlaced);

        // The plain file's decode is the reference, and the interlaced decode must match it pixel
        // for pixel.
        const auto expected =
            ScaledPngDecoder::decode (plain.getData(), plain.getSize(), c.targetWidth, c.targetHeight);
        const auto decoded = ScaledPngDecoder::decode (interlaced.getData(), interlaced.getSize(),
                                                       c.targetWidth, c.targetHeight);
        ASSERT_TRUE (expected.isValid());
        ASSERT_TRUE (decoded.isValid());
        ASSERT_EQ (decoded.getBounds(), expected.getBounds());
        EXPECT_EQ (largestDifference (decoded, expected), 0);
    }
}

TEST (ScaledPngDecoder, LeavesWhatItCannotDoToTheFrameworkAndNeverReadsPastTheData)
{
    const auto png = encode (pattern (juce::Image::RGB, 40, 20));
    const juce::MemoryBlock garbage ("not a picture at all", 20);

    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
        int width, height;
    };
    // Each case must give an invalid image, which hands the work back to the caller; a target
    // larger than the picture counts as one of these.
    const Case cases[] = {
        { "not a PNG", garbage.getData(), garbage.getSize(), 10, 5 },
        { "cut in the header", png.getData(), 30, 10, 5 },
        { "cut in the rows", png.getData(), png.getSize() / 2, 10, 5 },
        { "larger than the picture", png.getData(), png.getSize(), 80, 40 },
        { "no width", png.getData(), png.getSize(), 0, 5 },
        { "no data", nullptr, 0, 10, 5 },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (ScaledPngDecoder::decode (c.data, c.size, c.width, c.height).isValid()) << c.what;
}

TEST (JpegDecoder, DecodesAsTheFrameworkDoesAndRefusesWhatItCannotRead)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (pattern (juce::Image::RGB, 120, 80), out);
    const auto jpeg = out.getMemoryBlock();

    // 4096 is the largest side allowed. The 120 by 80 picture fits well inside it and must match
    // the framework's decode exactly.
    const auto decoded = JpegDecoder::decode (jpeg.getData(), jpeg.getSize(), 4096);
    ASSERT_TRUE (decoded.isValid());
    const auto reference = juce::ImageFileFormat::loadFrom (jpeg.getData(), jpeg.getSize());
    ASSERT_EQ (decoded.getBounds(), reference.getBounds());
    EXPECT_EQ (largestDifference (decoded, reference), 0);

    // A Huffman table that libjpeg reports broken part way through the header: the library
    // must not go on after its error handler.
    juce::MemoryBlock brokenTable;
    // The broken-table file comes from the fuzz corpus in the source tree.
    ASSERT_TRUE (TestSupport::sourceDir()
                     .getChildFile ("fuzz/corpus/AccountPictureFuzzer/jpeg-bad-huffman-table.jpg")
                     .loadFileAsData (brokenTable));
    const juce::MemoryBlock garbage ("not a picture at all", 20);

    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
        int maxSide;
    };
    // "wider than allowed" sets a largest side of 100 against the 120-pixel-wide picture.
    const Case cases[] = {
        { "broken Huffman table", brokenTable.getData(), brokenTable.getSize(), 4096 },
        { "not a JPEG", garbage.getData(), garbage.getSize(), 4096 },
        { "cut in the header", jpeg.getData(), 100, 4096 },
        { "wider than allowed", jpeg.getData(), jpeg.getSize(), 100 },
        { "no data", nullptr, 0, 4096 },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (JpegDecoder::decode (c.data, c.size, c.maxSide).isValid()) << c.what;
}

TEST (GifDecoder, DecodesColoursRowOrderTransparencyAndRepeatedStrings)
{
    // Black is what pixels left without data read back as.
    const auto red = juce::Colour (255, 0, 0), green = juce::Colour (0, 255, 0),
               blue = juce::Colour (0, 0, 255), white = juce::Colour (255, 255, 255),
               black = juce::Colour (0, 0, 0);
    struct Case
    {
        const char* what;
        juce::MemoryBlock gif;
        std::vector<juce::Colour> pixels; // row by row
        bool alpha;
    };
    // Expected pixels run row by row. The interlaced case stores rows in the order 0, 4, 2, 1, 3,
    // so the five colours in data order land as red, white, blue, red, green by row. The
    // early-ending case gives a 2 by 2 picture only two indices, and the rest stays black.
    const Case cases[] = {
        { "plain",
          gifOf (3, 2, literals ({ 0, 1, 2, 3, 0, 1 })),
          { red, green, blue, white, red, green },
          false },
        { "interlaced: rows 0, 4, 2, 1, 3",
          gifOf (1, 5, literals ({ 0, 1, 2, 3, 0 }), true),
          { red, white, blue, red, green },
          false },
        { "transparent colour",
          gifOf (2, 1, literals ({ 1, 2 }), false, 1),
          { juce::Colours::transparentBlack, blue },
          true },
        // 1, then code 6 while it is being defined (1 1), then 7 (1 1 1), the code size growing to 4.
        { "strings of the table",
          gifOf (3, 2, { { 4, 3 }, { 1, 3 }, { 6, 3 }, { 7, 3 }, { 5, 4 } }),
          { green, green, green, green, green, green },
          false },
        { "data ending early", gifOf (2, 2, literals ({ 2, 3 })), { blue, white, black, black }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = GifDecoder::decode (c.gif.getData(), c.gif.getSize(), 4096);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.hasAlphaChannel(), c.alpha);
        ASSERT_EQ ((size_t)image.getWidth() * (size_t)image.getHeight(), c.pixels.size());
        for (int i = 0; i < (int)c.pixels.size(); ++i)
            EXPECT_EQ (image.getPixelAt (i % image.getWidth(), i / image.getWidth()).getARGB(),
                       c.pixels[(size_t)i].getARGB())
                << i;
    }
}

TEST (GifDecoder, RefusesWhatNoEncoderWritesAndStopsWhereTheDataDoes)
{
    const auto good = gifOf (3, 2, literals ({ 0, 1, 2, 3, 0, 1 }));
    // Each of these minimum code sizes must be refused, while the default 2 used by good decodes.
    for (const int codeSize : { 0, 1, 9, 12, 150 })
    {
        const auto gif = gifOf (3, 2, literals ({ 0 }), false, -1, codeSize);
        EXPECT_FALSE (GifDecoder::decode (gif.getData(), gif.getSize(), 4096).isValid()) << codeSize;
    }
    // A largest side of 2 against the picture's width of 3.
    EXPECT_FALSE (GifDecoder::decode (good.getData(), good.getSize(), 2).isValid()) << "wider than allowed";
    // Only the signature, with no screen descriptor after it.
    EXPECT_FALSE (GifDecoder::decode ("GIF89a", 6, 4096).isValid());

    // Cut anywhere: never a read past the data (the sanitizer builds check), at most a partial picture.
    for (size_t size = 0; size < good.getSize(); ++size)
    {
        // A heap copy of exactly size bytes, so any read past it falls outside the block.
        const juce::HeapBlock<char> cut (size);
        std::memcpy (cut.get(), good.getData(), size);
        const auto image = GifDecoder::decode (cut.get(), size, 4096);
        if (image.isValid())
        {
            // A partial result still has the full 3 by 2 bounds.
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 3, 2));
        }
    }

    // A code the table does not hold yet ends the picture there.
    const auto early = gifOf (2, 1, { { 4, 3 }, { 1, 3 }, { 7, 3 }, { 2, 3 } });
    // After the clear code and the literal 1, the next entry to be defined is 6, so 7 is not held
    // yet.
    const auto image = GifDecoder::decode (early.getData(), early.getSize(), 4096);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0, 255, 0));
    // The second pixel gets no data and stays black.
    EXPECT_EQ (image.getPixelAt (1, 0), juce::Colour (0, 0, 0));
}

TEST (ZylHubImages, EmbeddedPicturesDecodeAtTheDrawnSizeAndAreShared)
{
    // The banner is decoded straight at 370 wide, with the height following the picture's
    // proportions.
    const auto banner = ZylHubImages::decodedAtWidth (Resources::brisa_background_png,
                                                      Resources::brisa_background_pngSize, 370);
    ASSERT_TRUE (banner.isValid());
    EXPECT_EQ (banner.getWidth(), 370);
    EXPECT_EQ (banner.getHeight(), 74);

    const auto launch =
        ZylHubImages::decodedAtSize (Resources::launchimage_png, Resources::launchimage_pngSize, 400, 712);
    ASSERT_TRUE (launch.isValid());
    EXPECT_EQ (launch.getBounds(), juce::Rectangle<int> (0, 0, 400, 712));

    // A second caller gets the same decoded picture from the cache.
    const auto again = ZylHubImages::decodedAtWidth (Resources::brisa_background_png,
                                                     Resources::brisa_background_pngSize, 370);
    // Equal pixel-data pointers show that the cache returned the same decoded picture rather than
    // decoding it a second time.
    EXPECT_EQ (again.getPixelData(), banner.getPixelData());

    // Upscaling is left to the framework's loader.
    EXPECT_EQ (
        ZylHubImages::decodedAtWidth (Resources::humberger_png, Resources::humberger_pngSize, 92).getWidth(),
        92);
}
