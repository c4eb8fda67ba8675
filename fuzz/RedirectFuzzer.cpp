// A command line handed to the running hub, read as a sign-in redirect: its arguments are read as
// the hub reads them (SingleInstance::joinArguments), then parsed.
#include "BoundedParse.h"
#include "SignInRedirect.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SignInRedirect::parse (BoundedParse::textFromUTF8 ((const char*)data, size));
    return 0;
}
