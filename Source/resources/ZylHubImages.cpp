#include "ZylHubImages.h"

#include "ResidentPages.h"
#include "ScaledPngDecoder.h"

namespace
{
    juce::int64 cacheKey (const void* data, int width, int height)
    {
        // The cache keys images by one 64-bit number: mix the address with the size (unsigned,
        // where overflow wraps as the mixing wants).
        auto key = (juce::uint64) (juce::pointer_sized_uint)data;
        key = key * 1000003u + (juce::uint64) (juce::uint32)width;
        key = key * 1000003u + (juce::uint64) (juce::uint32)height;
        return (juce::int64)key;
    }

    juce::Image decodeScaled (const void* data, int size, int width, int height, bool keepProportions)
    {
        if (data == nullptr || size <= 0 || width <= 0 || (! keepProportions && height <= 0))
            return {};

        const auto key = cacheKey (data, width, keepProportions ? -1 : height);

        if (auto cached = juce::ImageCache::getFromHashCode (key); cached.isValid())
            return cached;

        // Straight to the drawn size where the decoder can; otherwise decoded whole outside the
        // cache, so the full-size picture is freed when this returns.
        if (auto direct = ScaledPngDecoder::decode (data, (size_t)size, width, keepProportions ? 0 : height);
            direct.isValid())
        {
            juce::ImageCache::addImageToCache (direct, key);

            // The compressed bytes, embedded in the executable, are read again only for another
            // size: their pages are handed back rather than kept beside the decoded copy.
            ResidentPages::release (data, (size_t)size);
            return direct;
        }

        const auto full = juce::ImageFileFormat::loadFrom (data, (size_t)size);

        if (! full.isValid())
            return {};

        if (keepProportions)
            height = juce::jmax (1, juce::roundToInt ((double)full.getHeight() * width / full.getWidth()));

        auto scaled = (full.getWidth() == width && full.getHeight() == height)
                          ? full
                          : full.rescaled (width, height, juce::Graphics::highResamplingQuality);

        juce::ImageCache::addImageToCache (scaled, key);
        ResidentPages::release (data, (size_t)size);
        return scaled;
    }
} // namespace

juce::Image ZylHubImages::decodedAtWidth (const void* data, int size, int width)
{
    return decodeScaled (data, size, width, 0, true);
}

juce::Image ZylHubImages::decodedAtSize (const void* data, int size, int width, int height)
{
    return decodeScaled (data, size, width, height, false);
}
