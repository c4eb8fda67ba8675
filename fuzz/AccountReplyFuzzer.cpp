// A reply of the account service (token, profile or product list) read the way the hub reads it:
// within the reply limits, then the properties the token store and the user object take.
#include "BoundedParse.h"

#include "SmallStack.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text ((const char*)data, size);

    runOnSmallStack (
        [&text]
        {
            juce::var reply;

            if (! BoundedParse::parseJSON (text, reply))
                return;

            for (auto* name : { "access_token", "refresh_token", "fullname", "email", "avatar" })
                reply.getProperty (name, {}).toString().toStdString();

            if (auto* entries = reply.getArray())
                for (auto& entry : *entries)
                    if (entry.isObject())
                        for (auto* name : { "id", "name", "product_identifier" })
                            entry.getProperty (name, {}).toString().toStdString();
        });

    return 0;
}
