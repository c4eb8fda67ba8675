#include "CRssDataSource.h"

void CRssDataSource::setDataSource (const juce::XmlElement* xml)
{
    mParser = std::make_unique<CVSURssParser> (xml);

    for (int i = mParser->numItems(); --i >= 0;)
        if (! mParser->itemCategoryAt (i).equalsIgnoreCase ("Mac"))
            mParser->setItemVisibleAt (i, false);

    mVisible = mParser->getVisibleItemIndexes();
}

int CRssDataSource::getNumItems() const
{
    return mParser != nullptr ? mVisible.size() : 0;
}

juce::String CRssDataSource::getItemContentAt (const juce::String& key, int index) const
{
    if (mParser == nullptr)
        return {};

    if (! juce::isPositiveAndBelow (index, mVisible.size()))
        return {};

    const auto item = mVisible[index];
    const auto is = [&key] (const char* name) { return key.compareNatural (name, false) == 0; };

    if (is (DataSourceItemKeyTitle))
        return mParser->itemTitleAt (item);
    if (is (DataSourceItemKeyDescription))
        return mParser->itemDescriptionAt (item);
    if (is (DataSourceItemKeyVersion))
        return mParser->itemEnclosureVersionAt (item);
    if (is (DataSourceItemKeySize))
        return mParser->itemEnclosureLengthAt (item);
    if (is (DataSourceItemKeyURL))
        return mParser->itemEnclosureUrlAt (item);
    if (is (DataSourceItemKeyDate))
        return mParser->itemPubDateAt (item);

    return {};
}
