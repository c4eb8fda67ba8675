// The update feed as the catalogue reads it: parsed within the reply limits, then every field of
// every visible item looked up through the data source, as the product pages do.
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

            CRssDataSource source;
            source.setDataSource (document.get());

            const juce::String keys[] = { DataSourceItemKeyTitle,   DataSourceItemKeyDescription,
                                          DataSourceItemKeyVersion, DataSourceItemKeySize,
                                          DataSourceItemKeyURL,     DataSourceItemKeyDate };

            for (int n = 0; n <= source.getNumItems(); ++n)
                for (const auto& key : keys)
                    source.getItemContentAt (key, n);
        });

    return 0;
}
