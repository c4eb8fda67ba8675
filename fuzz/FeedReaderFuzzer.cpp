// The update feed as the catalogue reads it: read from the text (streaming, or parsed within the
// reply limits), then every field of every visible item looked up through the data source, as the
// product pages do; and the same text through the parsed document alone, which must give the same
// items.
#include "BoundedParse.h"
#include "CRssDataSource.h"

#include "SmallStack.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = BoundedParse::textFromUTF8 ((const char*)data, size);

    runOnSmallStack (
        [&text]
        {
            const auto document = BoundedParse::parseXML (text);
            const auto streamed = CRssDataSource::fromText (text);

            CRssDataSource source;
            source.setDataSource (document.get());

            const juce::String keys[] = { DataSourceItemKeyTitle,   DataSourceItemKeyDescription,
                                          DataSourceItemKeyVersion, DataSourceItemKeySize,
                                          DataSourceItemKeyURL,     DataSourceItemKeyDate,
                                          DataSourceItemKeySha256 };

            if ((streamed == nullptr) != (document == nullptr))
                __builtin_trap(); // one reader refused what the other read

            if (streamed != nullptr && streamed->getNumItems() != source.getNumItems())
                __builtin_trap();

            for (int n = 0; n <= source.getNumItems(); ++n)
                for (const auto& key : keys)
                    if (streamed != nullptr &&
                        streamed->getItemContentAt (key, n) != source.getItemContentAt (key, n))
                        __builtin_trap();
        });

    return 0;
}
