/*
 * Checks that AccountPicture refuses oversized, truncated or corrupt pictures, and scales down the
 * ones it accepts. The inputs are pictures encoded through JUCE's PNG and JPEG formats, plus PNG,
 * JPEG and GIF bytes built here whose headers declare far larger sizes than the few hundred bytes
 * they carry. craftedPng closes each chunk with a hand-computed CRC, so a reader gets past the
 * chunk framing and meets the declared size or the broken rows. The tests feed these bytes to
 * decode, readDimensions and load and check which come back as valid images and at what size.
 */
#include <gtest/gtest.h>

#include "AccountPicture.h"
#include "TestSupport.h"

#include <vector>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Bitwise CRC-32 with no lookup table. Each PNG chunk ends with this checksum over its type
    // and data, so the crafted chunks carry the value a PNG reader checks.
    juce::uint32 crc32 (const juce::uint8* data, size_t size)
    {
        // The register starts at all ones and is inverted at the end; both steps are part of the
        // checksum PNG stores.
        juce::uint32 crc = 0xffffffffu;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];
            // (0u - (crc & 1u)) is all ones when the low bit is set and zero otherwise, so the
            // constant is XORed in only for odd values, without a branch.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    }

    // Writes v high byte first, the order PNG uses for lengths, sizes and CRCs: 0x00000102 becomes
    // 00 00 01 02.
    void put32 (Bytes& out, juce::uint32 v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((juce::uint8) (v >> shift));
    }

    // Appends one chunk: the length of the data alone, then type and data, then a CRC over type
    // and data together, which is why they are joined in typed first. type must point at least
    // four characters.
    void chunk (Bytes& out, const char* type, const Bytes& data)
    {
        put32 (out, (juce::uint32)data.size());
        Bytes typed (type, type + 4);
        typed.insert (typed.end(), data.begin(), data.end());
        out.insert (out.end(), typed.begin(), typed.end());
        put32 (out, crc32 (typed.data(), typed.size()));
    }

    /** The bytes of image data (filter byte and RGBA pixels per row) a PNG of that size holds. */
    size_t rawSize (juce::uint32 width, juce::uint32 height, bool interlaced)
    {
        // Without interlacing each row is one filter byte plus four bytes per pixel: 120 x 80
        // gives 80 × 481 = 38480 bytes.
        if (! interlaced)
            return (size_t)height * ((size_t)width * 4 + 1);

        // The seven passes: first column and row, and the steps between them.
        const int passes[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
                                   { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
        size_t total = 0;
        for (auto& p : passes)
        {
            // Rounds up the pixels from the pass's first column at its step: width 40 in the pass
            // starting at column 4 with step 8 gives (40 + 3) / 8 = 5 columns, namely 4, 12, 20,
            // 28 and 36. Rows are counted the same way.
            const auto columns = (width + (juce::uint32) (p[2] - p[0] - 1)) / (juce::uint32)p[2];
            const auto rows = (height + (juce::uint32) (p[3] - p[1] - 1)) / (juce::uint32)p[3];
            // A pass with no pixels has no rows, not even filter bytes, so it is left out. For
            // width 1, the pass starting at column 4 has 0 columns but a nonzero row count, and
            // would otherwise add one filter byte per row.
            if (width > (juce::uint32)p[0] && height > (juce::uint32)p[1])
                total += (size_t)rows * ((size_t)columns * 4 + 1);
        }
        return total;
    }

    /** A PNG whose header declares width × height (RGBA, 8 bits) and whose image data is zeros
        (or `fill`: above 4, every row's filter byte is one no decoder knows): all of it when
        `whole`, else one row's worth, a few hundred bytes once compressed, whatever the size
        declared. */
    Bytes craftedPng (juce::uint32 width, juce::uint32 height, bool interlaced = false, bool whole = false,
                      char fill = 0)
    {
        // The PNG signature, then the IHDR data: width, height, then the bytes for bit depth,
        // colour type, compression, filter and interlace method.
        Bytes png{ 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        Bytes header;
        put32 (header, width);
        put32 (header, height);
        header.insert (header.end(), { 8, 6, 0, 0, (juce::uint8) (interlaced ? 1 : 0) });
        chunk (png, "IHDR", header);

        // The compressor lives in the inner block so that its destructor finishes the stream into
        // sink before sink's bytes are read below. Level 9 keeps the crafted files under the 1024
        // bytes the first test demands.
        juce::MemoryOutputStream sink;
        {
            juce::GZIPCompressorOutputStream zlib (sink, 9);
            // One row's worth of fill bytes, reused for every write: 400001 bytes for a width of
            // 100000. Even whole data is streamed row by row rather than built in memory.
            const std::vector<char> zeros ((size_t)width * 4 + 1, fill);
            // When whole is false, only one row is written, so IDAT holds far fewer rows than IHDR
            // declares. With fill above 4, that row's filter byte is invalid as well.
            auto left = whole ? rawSize (width, height, interlaced) : zeros.size();
            while (left > 0)
            {
                const auto n = juce::jmin (left, zeros.size());
                zlib.write (zeros.data(), n);
                left -= n;
            }
        }
        const auto* p = static_cast<const juce::uint8*> (sink.getData());
        chunk (png, "IDAT", Bytes (p, p + sink.getDataSize()));
        chunk (png, "IEND", {});
        return png;
    }

    // Encodes a solid teal RGB picture with a real JUCE encoder, giving bytes a decoder fully
    // accepts. The rvalue parameter lets callers pass a temporary such as juce::PNGImageFormat().
    Bytes encoded (juce::ImageFileFormat&& format, int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        image.clear (image.getBounds(), juce::Colours::teal);
        juce::MemoryOutputStream out;
        format.writeImageToStream (image, out);
        const auto* p = static_cast<const juce::uint8*> (out.getData());
        return Bytes (p, p + out.getDataSize());
    }

    /** A JPEG start and a frame header declaring width × height, with nothing decodable after. */
    Bytes craftedJpeg (int width, int height)
    {
        // Height and width are written high byte first, two bytes each, so a value above 65535
        // keeps only its low 16 bits.
        return { 0xff,
                 0xd8,
                 0xff,
                 0xe0,
                 0x00,
                 0x04,
                 0x00,
                 0x00,
                 0xff,
                 0xff,
                 0xc2,
                 0x00,
                 0x0b,
                 0x08,
                 (juce::uint8) (height >> 8),
                 (juce::uint8)height,
                 (juce::uint8) (width >> 8),
                 (juce::uint8)width,
                 0x01,
                 0x01,
                 0x11,
                 0x00,
                 0xff,
                 0xda,
                 0x00,
                 0x08,
                 0x01,
                 0x01,
                 0x00,
                 0x00,
                 0x3f,
                 0x00,
                 0xff,
                 0xd9 };
    }

    /** A 1 × 1 GIF whose one image declares width × height: the loader sizes its image by
        that, not by the screen. A graphic control extension comes first; the image's LZW code
        size is `codeSize`. */
    Bytes craftedGif (int width, int height, juce::uint8 codeSize = 2)
    {
        // The image's width and height are written low byte first, two bytes each. codeSize is
        // placed as given, so tests can set values the format does not allow.
        return { 'G',
                 'I',
                 'F',
                 '8',
                 '9',
                 'a',
                 1,
                 0,
                 1,
                 0,
                 0x80,
                 0,
                 0,
                 0,
                 0,
                 0,
                 255,
                 255,
                 255,
                 '!',
                 0xf9,
                 4,
                 1,
                 0,
                 0,
                 0,
                 0,
                 ',',
                 0,
                 0,
                 0,
                 0,
                 (juce::uint8)width,
                 (juce::uint8) (width >> 8),
                 (juce::uint8)height,
                 (juce::uint8) (height >> 8),
                 0,
                 codeSize,
                 2,
                 0x44,
                 0x01,
                 0,
                 ';' };
    }

    // Hands the vector's bytes and length to AccountPicture::decode. An empty vector may give a
    // null pointer with size 0.
    juce::Image decode (const Bytes& bytes)
    {
        return AccountPicture::decode (bytes.data(), bytes.size());
    }
} // namespace

// Each crafted file is checked below to be under 1024 bytes, so a refusal cannot come from the
// byte limit. It has to come from the declared size, read before any decoding.
TEST (AccountPicture, HeadersDeclaringMoreThanIsDrawnAreRefusedUndecoded)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        int declaredWidth, declaredHeight;
    };
    // The 4097 x 1 PNG and 5000 x 1 GIF are refused despite their tiny area, while the next test
    // accepts a 4096-wide PNG, so one long side alone is enough to be refused. The 1 x 2^31 case
    // carries -1 because its height does not fit an int.
    const Case cases[] = {
        { "PNG of 100000 x 100000", craftedPng (100000, 100000), 100000, 100000 },
        { "PNG of 12000 x 12000", craftedPng (12000, 12000), 12000, 12000 },
        { "interlaced PNG of 100000 x 100000", craftedPng (100000, 100000, true), 100000, 100000 },
        { "PNG of 4097 x 1", craftedPng (4097, 1), 4097, 1 },
        { "PNG of 1 x 2^31", craftedPng (1, 0x80000000u), -1, -1 },
        { "JPEG of 60000 x 60000", craftedJpeg (60000, 60000), 60000, 60000 },
        { "GIF of 65535 x 65535", craftedGif (65535, 65535), 65535, 65535 },
        { "GIF of 5000 x 1", craftedGif (5000, 1), 5000, 1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int w = 0, h = 0;
        // Only sizes that fit an int are checked through readDimensions. This shows the header
        // itself was parsed, so the refusal rests on the values read from it.
        if (c.declaredWidth > 0)
        {
            ASSERT_TRUE (AccountPicture::readDimensions (c.bytes.data(), c.bytes.size(), w, h));
            EXPECT_EQ (w, c.declaredWidth);
            EXPECT_EQ (h, c.declaredHeight);
        }
        EXPECT_LT (c.bytes.size(), 1024u);
        EXPECT_FALSE (decode (c.bytes).isValid());
    }
}

// The expected sizes bring the shorter side down to 256 and scale the longer side in proportion,
// keeping smaller pictures whole. For example, 4096 x 300 gives 4096 × 256 / 300 = 3495.25, so
// 3495 x 256, and 300 x 900 gives 256 x 768.
TEST (AccountPicture, PicturesWithinTheLimitsAreDecodedAtMostAtTheDrawnSize)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        int width, height;
    };
    // "PNG at the side limit" carries every row, and it is accepted where the 4097 x 1 PNG was
    // refused.
    const Case cases[] = {
        { "small PNG, kept whole", encoded (juce::PNGImageFormat(), 120, 80), 120, 80 },
        { "large PNG, scaled in proportion", encoded (juce::PNGImageFormat(), 1200, 600), 512, 256 },
        { "PNG at the side limit", craftedPng (4096, 300, false, true), 3495, 256 },
        { "interlaced PNG, scaled", craftedPng (600, 300, true, true), 512, 256 },
        { "JPEG, scaled", encoded (juce::JPEGImageFormat(), 300, 900), 256, 768 },
        { "GIF", craftedGif (2, 2), 2, 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto picture = decode (c.bytes);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), c.width);
        EXPECT_EQ (picture.getHeight(), c.height);
    }
}

TEST (AccountPicture, TooManyBytesOrNoPictureAtAllIsRefused)
{
    // A picture that is fine in itself, followed by more than the byte limit.
    auto padded = encoded (juce::PNGImageFormat(), 40, 40);
    ASSERT_TRUE (decode (padded).isValid());
    // The first decode shows that zeros after the end chunk do not spoil the picture, so only the
    // length of maxBytes + 1 can explain this refusal.
    padded.resize ((size_t)AccountPicture::maxBytes + 1, 0);
    EXPECT_FALSE (decode (padded).isValid());

    TestSupport::TemporaryDir dir;
    auto file = dir / "big.png";
    ASSERT_TRUE (file.replaceWithData (padded.data(), padded.size()));
    // load applies the same limit to files, and the limit is inclusive: maxBytes + 1 bytes are
    // refused, exactly maxBytes accepted.
    EXPECT_FALSE (AccountPicture::load (file).isValid());
    padded.resize (padded.size() - 1);
    ASSERT_TRUE (file.replaceWithData (padded.data(), padded.size()));
    EXPECT_TRUE (AccountPicture::load (file).isValid()) << "at the limit";

    // Covers empty input, HTML text, and PNG, JPEG and GIF data cut off right after their opening
    // bytes.
    for (auto bytes : { Bytes{}, Bytes{ '<', 'h', 't', 'm', 'l', '>' }, Bytes{ 0x89, 'P', 'N', 'G' },
                        Bytes{ 0xff, 0xd8, 0xff }, Bytes{ 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0 } })
        EXPECT_FALSE (decode (bytes).isValid()) << bytes.size();
    // A file that does not exist gives an invalid image rather than an error escaping.
    EXPECT_FALSE (AccountPicture::load (dir / "missing.png").isValid());
}

TEST (AccountPicture, BrokenPngDataIsRefusedInterlacedOrNot)
{
    // Errors found in the rows, after the header passed: none may take the process down.
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    // The rows-missing cases carry one row of the 30 declared; the unknown-filter cases carry all
    // rows, each with filter byte 9.
    const Case cases[] = {
        { "unknown row filter", craftedPng (40, 30, false, true, 9) },
        { "interlaced, unknown row filter", craftedPng (40, 30, true, true, 9) },
        { "rows missing", craftedPng (40, 30) },
        { "interlaced, rows missing", craftedPng (40, 30, true) },
        { "large, unknown row filter", craftedPng (600, 300, false, true, 9) },
    };

    for (auto& c : cases)
        EXPECT_FALSE (decode (c.bytes).isValid()) << c.what;
}

TEST (AccountPicture, GifsWithACodeSizeBeyondEightBitsAreRefused)
{
    // The framework's loader would fill 2^size table entries: far past itself for a large size.
    ASSERT_TRUE (decode (craftedGif (2, 2, 2)).isValid());
    // Code sizes 0 and 1 are refused as well as those above 8, while 2 decodes, so both ends of
    // the range are checked.
    for (const juce::uint8 codeSize : { 0, 1, 9, 12, 150, 255 })
        EXPECT_FALSE (decode (craftedGif (2, 2, codeSize)).isValid()) << (int)codeSize;
}

TEST (AccountPicture, EveryFuzzSeedDecodesWithinTheLimitsOrNotAtAll)
{
    // The fuzz target's seeds hold the awkward kinds: interlaced data longer than its rows, a
    // header declaring a huge picture, palettes, JPEG and GIF.
    const auto seeds = TestSupport::sourceDir()
                           .getChildFile ("fuzz/corpus/AccountPictureFuzzer")
                           .findChildFiles (juce::File::findFiles, false);
    // Fails when the corpus folder is missing or empty, rather than passing with nothing checked.
    ASSERT_FALSE (seeds.isEmpty());

    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName().toStdString());
        juce::MemoryBlock data;
        ASSERT_TRUE (seed.loadFileAsData (data));
        const auto picture = AccountPicture::decode (data.getData(), data.getSize());
        // A refusal is allowed. The test requires only that decoding returns, and that any picture
        // it gives has its shorter side within drawnSide.
        if (picture.isValid())
        {
            EXPECT_LE (juce::jmin (picture.getWidth(), picture.getHeight()), AccountPicture::drawnSide);
        }
    }
}
