/*
 * Builds a list of update items from RSS text. RssItemReader fills the item list directly, and
 * only when it calls the document unusual is the text parsed into XML and walked with
 * CVSURssParser. Either way the items end up in mItems, which getItemContentAt answers from by
 * key.
 */
#include "CRssDataSource.h"

#include "BoundedParse.h"
#include "RssItemReader.h"
#include "UserLanguage.h"

std::unique_ptr<CRssDataSource> CRssDataSource::fromText (const juce::String& text)
{
    auto source = std::make_unique<CRssDataSource>();

    // An unusual document may leave mItems partly filled; useParser clears it before refilling.
    switch (RssItemReader::read (text, source->mItems))
    {
        case RssItemReader::Outcome::read:
            return source;
        case RssItemReader::Outcome::refused:
            return nullptr;
        case RssItemReader::Outcome::unusual:
            break;
    }

    auto document = BoundedParse::parseXML (text);

    // Text that does not parse gives no source rather than an empty one.
    if (document == nullptr)
        return nullptr;

    source->adoptDataSource (std::move (document));
    return source;
}

void CRssDataSource::setDataSource (const juce::XmlElement* xml)
{
    useParser (CVSURssParser (xml));
}

void CRssDataSource::adoptDataSource (std::unique_ptr<juce::XmlElement> xml)
{
    useParser (CVSURssParser (std::move (xml)));
}

void CRssDataSource::useParser (const CVSURssParser& parser)
{
    mItems.clear();

    for (int i = 0; i < parser.numItems(); ++i)
    {
        // Only items whose category is "Mac" in any case and whose visible value is exactly 1 are
        // kept, so indices in mItems need not match the parser's.
        if (! parser.itemCategoryAt (i).equalsIgnoreCase ("Mac") || parser.itemVisibleAt (i) != 1)
            continue;

        mItems.startItem();
        mItems.set (RssItemList::title, parser.itemTitleAt (i));
        mItems.set (RssItemList::version, parser.itemEnclosureVersionAt (i));
        mItems.set (RssItemList::length, parser.itemEnclosureLengthAt (i));
        mItems.set (RssItemList::url, parser.itemEnclosureUrlAt (i));
        mItems.set (RssItemList::sha256, parser.itemEnclosureSha256At (i));
        mItems.set (RssItemList::date, parser.itemPubDateAt (i));

        // Descriptions without a lang attribute are ignored.
        for (auto* description : parser.getItem (i)->getChildWithTagNameIterator ("description"))
            if (description->hasAttribute ("lang"))
                mItems.addDescription (description->getStringAttribute ("lang"),
                                       description->getAllSubText());
    }
}

int CRssDataSource::getNumItems() const
{
    return mItems.size();
}

juce::String CRssDataSource::getItemContentAt (const juce::String& key, int index) const
{
    // Negative and too-large indices both give empty text.
    if (! juce::isPositiveAndBelow (index, mItems.size()))
        return {};

    // Keys match the key names ignoring case.
    const auto is = [&key] (const char* name) { return key.compareNatural (name, false) == 0; };

    if (is (DataSourceItemKeyTitle))
        return mItems.get (index, RssItemList::title);

    if (is (DataSourceItemKeyDescription))
    {
        // The user's language, or else English, as CVSURssParser::itemDescriptionAt chooses.
        auto text = mItems.description (index, UserLanguage::languageCode (UserLanguage::get()));
        // For a user language of "de_DE" the "de" description is used, then the English one, then
        // empty text.
        return text.isNotEmpty() ? text : mItems.description (index, "en");
    }

    if (is (DataSourceItemKeyVersion))
        return mItems.get (index, RssItemList::version);
    if (is (DataSourceItemKeySize))
        return mItems.get (index, RssItemList::length);
    if (is (DataSourceItemKeyURL))
        return mItems.get (index, RssItemList::url);
    if (is (DataSourceItemKeyDate))
        return mItems.get (index, RssItemList::date);
    if (is (DataSourceItemKeySha256))
        return mItems.get (index, RssItemList::sha256);

    return {};
}
