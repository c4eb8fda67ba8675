#pragma once

/*  The shape of a path that package removal may name, shared by the hub (which drops anything
    else from a receipt's listing) and by its privileged helper (which refuses anything else).
    Plain C++, no JUCE, so the helper stays small.
*/

#include <string>
#include <vector>

namespace RemovalPathSyntax
{
    /** True when the text holds a control character (a byte below 0x20, or 0x7f), NUL included:
        such a character cannot travel in a line-per-path listing without changing what it names. */
    inline bool hasControlCharacter (const std::string& text)
    {
        for (auto c : text)
            if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7f)
                return true;
        return false;
    }

    /** Splits a relative path ("Library/Audio") into its components. False unless every
        component is a plain name: none is empty (no leading, trailing or doubled "/"), "." or "..". */
    inline bool splitRelative (const std::string& path, std::vector<std::string>& components)
    {
        components.clear();
        size_t start = 0;
        for (;;)
        {
            auto end = path.find ('/', start);
            auto component = path.substr (start, end == std::string::npos ? std::string::npos : end - start);
            if (component.empty() || component == "." || component == "..")
                return false;
            components.push_back (component);
            if (end == std::string::npos)
                return true;
            start = end + 1;
        }
    }

    /** Splits an absolute path ("/Library/Audio") into its components; "/" has none. False unless
        it begins with "/" and the rest is a plain relative path as splitRelative wants it. */
    inline bool splitAbsolute (const std::string& path, std::vector<std::string>& components)
    {
        components.clear();
        if (path.empty() || path[0] != '/')
            return false;
        if (path.size() == 1)
            return true;
        return splitRelative (path.substr (1), components);
    }
} // namespace RemovalPathSyntax
