#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

/** The values the hub reads of a feed's visible items, packed one after another in one block of
    UTF-8 text instead of a tree of elements or a string per value: a feed of thousands of items
    takes about as many bytes as its values, in the order they were read, so reading it stays as
    cheap per item as reading a short one.

    Filled by one thread (RssItemReader, CRssDataSource); once filled, its const members may be
    used from several threads.
*/
class RssItemList
{
public:
    enum Field
    {
        title,
        version, ///< the enclosure's "sparkle:version"
        length,  ///< the enclosure's "length"
        url,     ///< the enclosure's "url"
        sha256,  ///< the enclosure's "sha256": the image's SHA-256, 64 hexadecimal digits
        date,    ///< "pubDate"
        numFields
    };

    /** The number of items. */
    int size() const noexcept { return (int)mItems.size(); }

    /** A value of the item at index; empty text for an unknown item or a value never set. */
    juce::String get (int index, Field field) const;

    /** The text of the item's first description whose language is exactly language; empty text
        when there is none. */
    juce::String description (int index, const juce::String& language) const;

    /** Forgets every item. */
    void clear();

    /** Starts a new last item, with every value empty. */
    void startItem();

    /** Sets a value of the last item (UTF-8 bytes). */
    void set (Field field, const char* utf8, size_t bytes);
    void set (Field field, const juce::String& text);

    /** Adds a description in a language to the last item (UTF-8 bytes). */
    void addDescription (const char* language, size_t languageBytes, const char* text, size_t textBytes);
    void addDescription (const juce::String& language, const juce::String& text);

    /** Forgets the last item and its values. */
    void dropLastItem();

private:
    struct Span
    {
        std::uint32_t start = 0, bytes = 0;
    };

    struct Item
    {
        Span fields[numFields];
        std::uint32_t firstDescription = 0, numDescriptions = 0;
        std::uint32_t textStart = 0; // where the item's values begin in mText
    };

    struct Description
    {
        Span language, text;
    };

    Span append (const char* utf8, size_t bytes);
    juce::String textOf (Span span) const;

    std::string mText;
    std::vector<Item> mItems;
    std::vector<Description> mDescriptions;
};
