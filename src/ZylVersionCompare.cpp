#include "ZylVersionCompare.h"

#include "BoundedParse.h"

#include <juce_core/juce_core.h>

namespace
{
    /** White space, one optional minus sign, then decimal digits; anything else ends the number,
        so "+7" and a quoted component read as 0, and past the end of the list StringArray gives
        empty text, which reads as 0. A long run wraps around modulo 2^32 ("4294967297" is 1,
        "2147483648" and "-2147483648" are both -2147483648) without the signed overflow that
        String::getIntValue would run into: the same rule as every other number read from outside. */
    int componentValue (const juce::String& component)
    {
        return BoundedParse::intValue (component);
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
