// The account picture as the hub reads it: its header checked against the limits, then decoded
// by the hub's own decoders (PNG rows scaled to the drawn size, JPEG through libjpeg, GIF), never
// by the framework's loaders. libFuzzer's memory limit catches a picture that gets past the header
// check with more than it declared.
#include "AccountPicture.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    int width = 0, height = 0;
    const bool declared = AccountPicture::readDimensions (data, size, width, height);

    const auto picture = AccountPicture::decode (data, size);

    if (picture.isValid())
    {
        // Nothing decodes without a header within the limits, nor beyond the drawn size.
        if (! declared || width > AccountPicture::maxSide || height > AccountPicture::maxSide ||
            juce::jmin (picture.getWidth(), picture.getHeight()) > AccountPicture::drawnSide)
            __builtin_trap();
    }

    return 0;
}
