#include "ZylVersionCompare.h"

#include <juce_core/juce_core.h>

namespace
{
    /** White space, one optional minus sign, then decimal digits, wrapping at 32 bits; anything
        else ends the number, so "+7" and a quoted component read as 0. (String::getIntValue goes
        through atoi, which takes a plus sign and is undefined on overflow.) Past the end of the
        list, StringArray gives empty text, which reads as 0. */
    int componentValue (const juce::String& component)
    {
        return juce::CharacterFunctions::getIntValue<int> (component.getCharPointer());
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
