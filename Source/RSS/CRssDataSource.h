#pragma once

#include "CDataSource.h"
#include "CVSURssParser.h"

#include <memory>

/** The update feed as a data source: only the items whose category is "Mac" (ignoring case) are
    visible, and item indexes count visible items only. Keys are compared ignoring case.

    setDataSource replaces the document; the const members may then be used from several threads.
*/
class CRssDataSource : public CDataSource
{
public:
    CRssDataSource() = default;

    int getNumItems() const override;
    juce::String getItemContentAt (const juce::String& key, int index) const override;
    void setDataSource (const juce::XmlElement* xml) override;
    void adoptDataSource (std::unique_ptr<juce::XmlElement> xml) override;

private:
    /** Takes the parser and hides every item whose category is not "Mac". */
    void useParser (std::unique_ptr<CVSURssParser> parser);

    std::unique_ptr<CVSURssParser> mParser;

    // The visible items' indexes, listed once per document: visibility is set only by
    // setDataSource, and listing them again for every lookup made reading quadratic.
    juce::Array<int> mVisible;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CRssDataSource)
};
