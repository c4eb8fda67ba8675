#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Reads a small file whole, when it is a regular file: never waits on a named pipe or a device
    (opening one blocks until a writer comes, reading one may never end) and never reads more than
    a bound, so a file that is not what it should be is an error at once.

    May be called from any thread.
*/
namespace RegularFileReader
{
    enum class Outcome
    {
        read,    ///< bytes hold the whole file
        missing, ///< nothing has that name
        refused  ///< it is no regular file, too large, a refused link, or unreadable: problem says why
    };

    /** Reads the file into bytes. With followLinks false, a link in the file's own name is refused
        (the folders above are still followed). */
    Outcome read (const juce::File& file, size_t maxBytes, bool followLinks, std::string& bytes,
                  juce::String& problem);
} // namespace RegularFileReader
