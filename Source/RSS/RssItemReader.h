#pragma once

#include "RssItemList.h"

#include <juce_core/juce_core.h>

/** Reads the visible items of an update feed straight from its text with a streaming XML parser
    (expat), keeping only the values of its visible items (RssItemList): a feed of thousands of items is never
   held as a tree of elements.

    It reads what CRssDataSource reads from the framework's parsed document, and only documents on
    which both parsers agree: whatever the framework's parser reads in its own way (a malformed
    document, an unknown entity, line breaks inside an attribute value, a processing instruction
    inside an element, nesting deeper than BoundedParse allows, names beyond ASCII) is left to
    the framework's parser behind BoundedParse, so the result never depends on which one read it.

    Any thread may call it; it keeps no state between calls.
*/
namespace RssItemReader
{
    enum class Outcome
    {
        read,    ///< items holds the feed's visible items
        refused, ///< the text is too large or declares a document type (whose entities could expand)
        unusual  ///< the framework's parser must read this text (see above); items is unspecified
    };

    /** Reads the visible items ("item" children of the root's first "channel" whose "category"
        is "Mac", ignoring case, and whose "visible" reads 1 or is absent) into items. */
    Outcome read (const juce::String& text, RssItemList& items);
} // namespace RssItemReader
