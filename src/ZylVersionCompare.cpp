#include "ZylVersionCompare.h"

#include <juce_core/juce_core.h>

namespace
{
    /** White space, one optional minus sign, then decimal digits; anything else ends the number,
        so "+7" and a quoted component read as 0, and past the end of the list StringArray gives
        empty text, which reads as 0. The digits are summed modulo 2^32 and the result read as a
        32-bit two's-complement number, so a long run wraps around ("4294967297" is 1,
        "2147483648" and "-2147483648" are both -2147483648) without the signed overflow that
        String::getIntValue would run into. */
    int componentValue (const juce::String& component)
    {
        auto p = component.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (negative)
            ++p;

        juce::uint32 magnitude = 0;

        for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
            magnitude = magnitude * 10u + (juce::uint32) (c - '0');

        const auto bits = negative ? 0u - magnitude : magnitude;
        return bits <= 0x7fffffffu ? (int)bits : -(int)(~bits) - 1;
    }
} // namespace

int compareVersions (const std::string& first, const std::string& second)
{
    constexpr int componentsRead = 6;

    auto firstParts = juce::StringArray::fromTokens (juce::String::fromUTF8 (first.c_str()), ".", "\"");
    auto secondParts = juce::StringArray::fromTokens (juce::String::fromUTF8 (second.c_str()), ".", "\"");

    for (int k = 0; k < componentsRead; ++k)
    {
        auto a = componentValue (firstParts[k]);
        auto b = componentValue (secondParts[k]);

        if (a < b)
            return 1;
        if (a > b)
            return -1;
    }
    return 0;
}
