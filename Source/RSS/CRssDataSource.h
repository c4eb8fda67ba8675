#pragma once

#include "CDataSource.h"
#include "CVSURssParser.h"
#include "RssItemList.h"

#include <memory>

/** The update feed as a data source: only the items whose category is "Mac" (ignoring case) are
    visible, and item indexes count visible items only. Keys are compared ignoring case.

    Only the visible items' values are kept (RssItemList), not the document. setDataSource replaces
    them; the const members may then be used from several threads.
*/
class CRssDataSource : public CDataSource
{
public:
    CRssDataSource() = default;

    /** The feed in text, read in one streaming pass (RssItemReader) or, for a text that reader
        leaves to the framework's parser, through BoundedParse::parseXML. Null when the text is
        refused (too large, a document type, beyond BoundedParse's limits) or is not XML, as
        BoundedParse::parseXML gives null. Any thread. */
    static std::unique_ptr<CRssDataSource> fromText (const juce::String& text);

    int getNumItems() const override;
    juce::String getItemContentAt (const juce::String& key, int index) const override;
    void setDataSource (const juce::XmlElement* xml) override;
    void adoptDataSource (std::unique_ptr<juce::XmlElement> xml) override;

private:
    /** Keeps the visible items' values of the parser's document. */
    void useParser (const CVSURssParser& parser);

    // The visible items in document order, each read once when the feed is set: a refresh reads
    // every field of every item, and a document of thousands of items no longer fits the
    // processor's caches.
    RssItemList mItems;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CRssDataSource)
};
