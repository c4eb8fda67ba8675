#include "CRssDataSource.h"

void CRssDataSource::setDataSource (const juce::XmlElement* xml)
{
    useParser (std::make_unique<CVSURssParser> (xml));
}

void CRssDataSource::adoptDataSource (std::unique_ptr<juce::XmlElement> xml)
{
    useParser (std::make_unique<CVSURssParser> (std::move (xml)));
}

void CRssDataSource::useParser (std::unique_ptr<CVSURssParser> parser)
{
    mParser = std::move (parser);
    mVisible.clearQuick();

    // One walk through the items, in document order: a feed of thousands of items no longer fits
    // the processor's caches, and every further walk would fetch it from memory again.
    for (int i = 0; i < mParser->numItems(); ++i)
    {
        if (! mParser->itemCategoryAt (i).equalsIgnoreCase ("Mac"))
            mParser->setItemVisibleAt (i, false);
        else if (mParser->itemVisibleAt (i) == 1)
            mVisible.add (i);
    }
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
