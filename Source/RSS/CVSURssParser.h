#pragma once

#include "CRssParser.h"

/** An RSS reader that keeps a visibility flag on each item (the integer attribute "visible",
    1 when absent) and picks an item's description by language (the "lang" attribute). */
class CVSURssParser : public CRssParser
{
public:
    using CRssParser::CRssParser;

    /** The description in the user's language, or else the one in "en", or else empty text. */
    juce::String itemDescriptionAt (int index) const override;

    /** The first description whose "lang" equals language exactly; empty text when none. */
    juce::String itemDescriptionAt (int index, const juce::String& language) const;

    /** The item element, or null. */
    juce::XmlElement* getItem (int index) const;

    /** Sets the item's flag; does nothing for an item that does not exist. */
    void setItemVisibleAt (int index, bool visible);

    /** The item's flag (1 when the attribute is absent); 0 for an item that does not exist. */
    int itemVisibleAt (int index) const;

    /** The indexes of the items whose flag reads 1, ascending. */
    juce::Array<int> getVisibleItemIndexes() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CVSURssParser)
};
