#include "ZylVersionCompare.h"

#include <juce_core/juce_core.h>

int compareVersions (const std::string& first, const std::string& second)
{
    constexpr int componentsRead = 6;

    auto firstParts = juce::StringArray::fromTokens (juce::String::fromUTF8 (first.c_str()), ".", "\"");
    auto secondParts = juce::StringArray::fromTokens (juce::String::fromUTF8 (second.c_str()), ".", "\"");

    for (int k = 0; k < componentsRead; ++k)
    {
        // StringArray's operator[] gives empty text past the end, whose value is 0.
        auto a = firstParts[k].getIntValue();
        auto b = secondParts[k].getIntValue();

        if (a < b)
            return 1;
        if (a > b)
            return -1;
    }
    return 0;
}
