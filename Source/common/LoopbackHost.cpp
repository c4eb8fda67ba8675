/*
 * Decides which hosts count as this machine's own by a purely textual test on the host part of a
 * URL, with no name lookup. hostOf extracts that part and isLoopbackHost judges it.
 */
#include "LoopbackHost.h"

namespace LoopbackHost
{
    namespace
    {
        /** A decimal number 0-255 as an address writes it: no sign, no leading zero. */
        bool isOctet (const juce::String& part)
        {
            return part.isNotEmpty() && part.length() <= 3 && part.containsOnly ("0123456789") &&
                   (part.length() == 1 || ! part.startsWithChar ('0')) && part.getIntValue() <= 255;
        }
    } // namespace

    bool isLoopbackHost (const juce::String& host)
    {
        const auto name = host.toLowerCase();
        if (name == "localhost" || name == "::1" || name == "[::1]")
            return true;

        juce::StringArray parts;
        parts.addTokens (name, ".", {});
        // A name such as "127.0.0.1.example" gives five parts and is refused.
        if (parts.size() != 4 || parts[0] != "127")
            return false;
        for (auto& part : parts)
            if (! isOctet (part))
                return false;
        return true;
    }

    juce::String hostOf (const juce::String& url)
    {
        auto afterScheme = url.fromFirstOccurrenceOf ("://", false, false);
        auto hostAndPort = afterScheme.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
        // Any "@" before the path marks credentials, so the whole address is treated as having no
        // host.
        if (hostAndPort.containsChar ('@'))
            return {};
        if (hostAndPort.startsWithChar ('['))
            return hostAndPort.fromFirstOccurrenceOf ("[", false, false)
                .upToFirstOccurrenceOf ("]", false, false)
                .toLowerCase();
        return hostAndPort.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    }

    bool isLoopbackAddress (const juce::String& url)
    {
        return isLoopbackHost (hostOf (url.trim()));
    }

    const char* proxyExemptions()
    {
        return "localhost,127.0.0.0/8,::1";
    }
} // namespace LoopbackHost
