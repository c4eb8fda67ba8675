#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Reads the items of an RSS 2.0 document by index. Items are the "item" children of the first
    "channel" child of the root. Every accessor gives empty text for an item that does not exist
    and for a missing element or attribute; a document without channel has no items.

    Holds its own copy of the document (or the document it was given) and no lock: use one parser from one
   thread at a time, or only its const members from several.
*/
class CRssParser
{
public:
    /** Copies xml; null gives createBasicRss(). */
    explicit CRssParser (const juce::XmlElement* xml);

    /** Keeps xml itself: a large feed is not copied. Null gives createBasicRss(). */
    explicit CRssParser (std::unique_ptr<juce::XmlElement> xml);
    virtual ~CRssParser();

    virtual juce::String itemTitleAt (int index) const;
    virtual juce::String itemEnclosureUrlAt (int index) const;
    virtual juce::String itemEnclosureVersionAt (int index) const;
    virtual juce::String itemEnclosureLengthAt (int index) const;
    virtual juce::String itemDescriptionAt (int index) const;
    virtual juce::String itemCategoryAt (int index) const;
    virtual juce::String itemPubDateAt (int index) const;

    /** The item's enclosure's "sha256" attribute (the SHA-256 of the file, in hexadecimal);
        empty when it has none. */
    juce::String itemEnclosureSha256At (int index) const;

    /** The number of items of the first channel; 0 without channel. */
    int numItems() const;

    /** A new document: "rss" version "2.0" with one empty "channel". */
    static std::unique_ptr<juce::XmlElement> createBasicRss();

protected:
    /** The first channel, or null. */
    juce::XmlElement* channel() const;

    /** The item at index, or null. */
    juce::XmlElement* itemAt (int index) const;

    /** All text inside the first child tagged so of the item; empty when either is missing. */
    juce::String itemChildText (int index, const juce::String& tag) const;

    /** An attribute of the item's first "enclosure"; empty when missing. */
    juce::String enclosureAttribute (int index, const juce::String& attribute) const;

    std::unique_ptr<juce::XmlElement> mXml;

private:
    /** Finds the channel and its items once the document is held. */
    void listItems();

    // The items of the first channel, found once: the readers look items up by index for every
    // field, and walking the channel each time made reading a feed quadratic in its items. The
    // document's structure never changes after construction (only attributes are set).
    juce::XmlElement* mChannel = nullptr;
    std::vector<juce::XmlElement*> mItems;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CRssParser)
};
