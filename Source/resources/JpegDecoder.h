#pragma once

#include <juce_graphics/juce_graphics.h>

/** Decodes a JPEG through libjpeg with error handling of its own.

    libjpeg's code assumes that its error handler never returns: after reporting a fault in the
    data it carries on with the state the fault left. The framework's loader, built against the
    system's libjpeg, installs a handler that only notes the error and returns, so broken data
    can make libjpeg write through pointers it never set up. Here the handler jumps back out of
    libjpeg, and any error gives a null image. Any thread.
*/
namespace JpegDecoder
{
    /** The picture in `data` at its full size, as an RGB image; a null image when it is not a
        JPEG, its data is broken, it cannot be given as RGB (CMYK), or a side is above maxSide. */
    juce::Image decode (const void* data, size_t size, int maxSide);
} // namespace JpegDecoder
