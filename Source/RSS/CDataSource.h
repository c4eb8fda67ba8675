#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The keys under which a data source presents an item's values. Each text equals its name. */
extern const char* const DataSourceItemKeyTitle;
extern const char* const DataSourceItemKeyDescription;
extern const char* const DataSourceItemKeyVersion;
extern const char* const DataSourceItemKeySize;
extern const char* const DataSourceItemKeyURL;
extern const char* const DataSourceItemKeyDate;
/** The SHA-256 of the item's file, 64 hexadecimal digits, when the feed gives one. */
extern const char* const DataSourceItemKeySha256;

/** A list of items read from an XML document, each presenting its values under the
    DataSourceItemKey texts. */
class CDataSource
{
public:
    virtual ~CDataSource() = default;

    /** The number of items presented. */
    virtual int getNumItems() const = 0;

    /** The value of item index under key; empty text for an unknown key or item. */
    virtual juce::String getItemContentAt (const juce::String& key, int index) const = 0;

    /** Replaces the items with those of a copy of xml (null reads as an empty document). */
    virtual void setDataSource (const juce::XmlElement* xml) = 0;

    /** Replaces the items with those of xml, which the source keeps instead of a copy (null
        reads as an empty document). A source that cannot keep it reads a copy. */
    virtual void adoptDataSource (std::unique_ptr<juce::XmlElement> xml) { setDataSource (xml.get()); }
};
