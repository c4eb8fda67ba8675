/*
 * Indexes an RSS document's items once, at construction, and then answers text queries about them
 * by item index. Each constructor first gives mXml a document: a copy of a borrowed one, the given
 * one, or createBasicRss() when given null. Only then does it call listItems, so mChannel and
 * mItems always point into mXml. Every accessor goes through itemAt, which checks the index. It
 * then reads a child's text or an enclosure attribute, and gives empty text when any step is
 * missing.
 */
#include "CRssParser.h"

CRssParser::CRssParser (const juce::XmlElement* xml)
    : mXml (xml != nullptr ? std::make_unique<juce::XmlElement> (*xml) : createBasicRss())
{
    // mXml is set in the initializer before this runs, and is never null here because null input
    // is replaced.
    listItems();
}

CRssParser::CRssParser (std::unique_ptr<juce::XmlElement> xml)
    : mXml (xml != nullptr ? std::move (xml) : createBasicRss())
{
    listItems();
}

void CRssParser::listItems()
{
    // getChildByName gives the first child with this name, so any later "channel" and its items
    // are ignored.
    mChannel = mXml->getChildByName ("channel");

    if (mChannel != nullptr)
        for (auto* item : mChannel->getChildWithTagNameIterator ("item"))
            mItems.push_back (item);
}

CRssParser::~CRssParser() = default;

std::unique_ptr<juce::XmlElement> CRssParser::createBasicRss()
{
    auto rss = std::make_unique<juce::XmlElement> ("rss");
    rss->setAttribute ("version", "2.0");
    rss->createNewChildElement ("channel");
    return rss;
}

juce::XmlElement* CRssParser::channel() const
{
    return mChannel;
}

int CRssParser::numItems() const
{
    return (int)mItems.size();
}

juce::XmlElement* CRssParser::itemAt (int index) const
{
    // Rejects negative indexes as well as those past the end; for example, with 3 items, index 3
    // or -1 gives null.
    return juce::isPositiveAndBelow (index, (int)mItems.size()) ? mItems[(size_t)index] : nullptr;
}

juce::String CRssParser::itemChildText (int index, const juce::String& tag) const
{
    if (auto* item = itemAt (index))
        if (auto* child = item->getChildByName (tag))
            return child->getAllSubText();

    return {};
}

juce::String CRssParser::enclosureAttribute (int index, const juce::String& attribute) const
{
    if (auto* item = itemAt (index))
        if (auto* enclosure = item->getChildByName ("enclosure"))
            return enclosure->getStringAttribute (attribute);

    return {};
}

juce::String CRssParser::itemTitleAt (int index) const
{
    return itemChildText (index, "title");
}

juce::String CRssParser::itemEnclosureUrlAt (int index) const
{
    return enclosureAttribute (index, "url");
}

juce::String CRssParser::itemEnclosureVersionAt (int index) const
{
    // The prefixed name is looked up exactly as written, so only an attribute literally named
    // "sparkle:version" matches.
    return enclosureAttribute (index, "sparkle:version");
}

juce::String CRssParser::itemEnclosureSha256At (int index) const
{
    return enclosureAttribute (index, "sha256");
}

juce::String CRssParser::itemEnclosureLengthAt (int index) const
{
    return enclosureAttribute (index, "length");
}

juce::String CRssParser::itemDescriptionAt (int index) const
{
    return itemChildText (index, "description");
}

juce::String CRssParser::itemCategoryAt (int index) const
{
    return itemChildText (index, "category");
}

juce::String CRssParser::itemPubDateAt (int index) const
{
    return itemChildText (index, "pubDate");
}
