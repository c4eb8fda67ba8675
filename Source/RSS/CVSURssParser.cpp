#include "CVSURssParser.h"

#include "BoundedParse.h"
#include "UserLanguage.h"

namespace
{
    const juce::Identifier visibleAttribute ("visible");

    /** The item's "visible" attribute as an integer, 1 when absent. Read with a defined rule:
        XmlElement::getIntAttribute overflows on a long run of digits in a served feed. */
    int visibleValue (const juce::XmlElement& item)
    {
        return item.hasAttribute (visibleAttribute)
                   ? BoundedParse::intValue (item.getStringAttribute (visibleAttribute))
                   : 1;
    }
} // namespace

juce::XmlElement* CVSURssParser::getItem (int index) const
{
    return itemAt (index);
}

juce::String CVSURssParser::itemDescriptionAt (int index) const
{
    // The same language code that chooses the translation; the framework's own answer on Linux is
    // the language's name ("Japanese"), which no feed uses.
    auto text = itemDescriptionAt (index, UserLanguage::languageCode (UserLanguage::get()));

    if (text.isEmpty())
        text = itemDescriptionAt (index, "en");

    return text;
}

juce::String CVSURssParser::itemDescriptionAt (int index, const juce::String& language) const
{
    if (auto* item = itemAt (index))
        for (auto* description : item->getChildWithTagNameIterator ("description"))
            if (description->hasAttribute ("lang") && description->getStringAttribute ("lang") == language)
                return description->getAllSubText();

    return {};
}

void CVSURssParser::setItemVisibleAt (int index, bool visible)
{
    if (auto* item = itemAt (index))
        item->setAttribute (visibleAttribute, visible ? 1 : 0);
}

int CVSURssParser::itemVisibleAt (int index) const
{
    if (auto* item = itemAt (index))
        return visibleValue (*item);

    return 0;
}

juce::Array<int> CVSURssParser::getVisibleItemIndexes() const
{
    juce::Array<int> indexes;

    if (auto* c = channel())
    {
        int n = 0;

        for (auto* item : c->getChildWithTagNameIterator ("item"))
        {
            if (visibleValue (*item) == 1)
                indexes.add (n);

            ++n;
        }
    }

    return indexes;
}
