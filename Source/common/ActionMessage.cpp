#include "ActionMessage.h"

namespace ActionMessage
{
    juce::String make (const juce::String& word, const juce::String& argument)
    {
        return argument.isEmpty() ? word : word + " " + argument;
    }

    LayoutMessage parseForLayout (const juce::String& message)
    {
        LayoutMessage result;
        result.tokens.addTokens (message, true);
        result.tokens.removeEmptyStrings();
        result.command = result.tokens[0];
        result.argument = result.tokens[1];
        return result;
    }

    ProductListMessage parseForProductList (const juce::String& message)
    {
        juce::StringArray tokens;
        tokens.addTokens (message, true);
        tokens.removeEmptyStrings();

        ProductListMessage result;
        if (tokens.isEmpty())
            return result;

        result.valid = true;
        result.command = tokens[0];
        result.argument = tokens.joinIntoString (" ", 1);
        return result;
    }
} // namespace ActionMessage
