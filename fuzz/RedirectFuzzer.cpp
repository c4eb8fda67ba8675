// A command line handed to the running hub, read as a sign-in redirect.
#include "SignInRedirect.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SignInRedirect::parse (juce::String::fromUTF8 ((const char*)data, (int)size));
    return 0;
}
