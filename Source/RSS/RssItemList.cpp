/*
 * Stores every value as a Span, a start offset and a byte count in the one shared buffer mText.
 * Items and descriptions hold only spans: adding a value appends bytes, and reading one builds a
 * juce::String from those bytes. Filling follows a fixed order: startItem, then set and
 * addDescription, which always act on the last item. Because an item's text and descriptions are
 * appended after the positions recorded in startItem, dropLastItem can cut both buffers back to
 * those positions.
 */
#include "RssItemList.h"

#include <cstring>

juce::String RssItemList::get (int index, Field field) const
{
    // Checks the field too, so a Field value cast from an out-of-range integer gives empty text
    // instead of reading past the array.
    if (! juce::isPositiveAndBelow (index, size()) || ! juce::isPositiveAndBelow ((int)field, (int)numFields))
        return {};

    return textOf (mItems[(size_t)index].fields[field]);
}

juce::String RssItemList::description (int index, const juce::String& language) const
{
    if (! juce::isPositiveAndBelow (index, size()))
        return {};

    const auto& item = mItems[(size_t)index];
    const auto* wanted = language.toRawUTF8();
    const auto wantedBytes = language.getNumBytesAsUTF8();

    // An item's descriptions are contiguous from firstDescription, because addDescription only
    // ever appends to the last item.
    for (auto d = item.firstDescription; d < item.firstDescription + item.numDescriptions; ++d)
    {
        const auto& description = mDescriptions[d];

        // Checks the byte length first, then the bytes, so the match is exact and case-sensitive:
        // "en" does not match "EN" or "en-US".
        if (description.language.bytes == wantedBytes &&
            std::memcmp (mText.data() + description.language.start, wanted, wantedBytes) == 0)
            return textOf (description.text);
    }

    return {};
}

void RssItemList::clear()
{
    mText.clear();
    mItems.clear();
    mDescriptions.clear();
}

void RssItemList::startItem()
{
    Item item;
    // Records where this item's descriptions and text will begin, before anything is appended;
    // dropLastItem relies on these positions.
    item.firstDescription = (std::uint32_t)mDescriptions.size();
    item.textStart = (std::uint32_t)mText.size();
    mItems.push_back (item);
}

RssItemList::Span RssItemList::append (const char* utf8, size_t bytes)
{
    Span span;
    span.start = (std::uint32_t)mText.size();
    span.bytes = (std::uint32_t)bytes;
    mText.append (utf8, bytes);
    return span;
}

juce::String RssItemList::textOf (Span span) const
{
    // An unset field keeps bytes 0 and so gives empty text without reading mText.
    return span.bytes == 0 ? juce::String()
                           : juce::String::fromUTF8 (mText.data() + span.start, (int)span.bytes);
}

void RssItemList::set (Field field, const char* utf8, size_t bytes)
{
    jassert (! mItems.empty());
    mItems.back().fields[field] = append (utf8, bytes);
}

void RssItemList::set (Field field, const juce::String& text)
{
    set (field, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void RssItemList::addDescription (const char* language, size_t languageBytes, const char* text,
                                  size_t textBytes)
{
    jassert (! mItems.empty());
    Description description;
    description.language = append (language, languageBytes);
    description.text = append (text, textBytes);
    mDescriptions.push_back (description);
    ++mItems.back().numDescriptions;
}

void RssItemList::addDescription (const juce::String& language, const juce::String& text)
{
    addDescription (language.toRawUTF8(), language.getNumBytesAsUTF8(), text.toRawUTF8(),
                    text.getNumBytesAsUTF8());
}

void RssItemList::dropLastItem()
{
    jassert (! mItems.empty());
    const auto& item = mItems.back();
    // Only this item's bytes follow textStart, because it is the last item. For example, if it
    // started at 120 and appended 40 bytes, resizing to 120 removes exactly those.
    mText.resize (item.textStart);
    mDescriptions.resize (item.firstDescription);
    mItems.pop_back();
}
