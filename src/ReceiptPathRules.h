#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The rules that decide which paths of a receipt's file listing package removal may touch.

    Removal runs with administrator rights, and the listing is a line per path printed by the
    receipt tool, relative to the receipt's volume. A path is trusted no further than it can be
    read unambiguously: whatever fails a rule is left on disk.

    All functions may be called from any thread; they read the file system, never change it.
*/
namespace ReceiptPathRules
{
    /** What lies at a path, links not followed. */
    enum class Kind
    {
        missing,  ///< nothing (or something removal never touches: a pipe, a device, ...)
        file,     ///< a regular file or a symbolic link (to anything), removed as itself
        directory ///< a real folder
    };

    Kind kindOf (const juce::String& path);

    /** The volume as a normalised absolute folder path ending in "/" ("/" or
        "/Volumes/Other/"), or empty text when the receipt names none or an odd one. */
    juce::String normalisedVolume (const juce::String& volume);

    /** The listing's lines (as the tool printed them) made into paths relative to the volume; an
        entry is empty when its line is doubtful:
        - not UTF-8, or holding NUL or another control character;
        - not a plain relative path (an empty, "." or ".." component, a leading "/");
        - ambiguous: joined to the lines that follow it by line feeds, it names something that
          exists, so a name holding a line feed was split and every piece of it is doubtful. */
    juce::StringArray readableEntries (const juce::String& volume, const std::vector<std::string>& lines);

    /** True when a folder on the way from the volume to the entry (its own last component not
        counted) is a symbolic link or no folder, so the entry would not be where the receipt
        says. */
    bool passesThroughLink (const juce::String& volume, const juce::String& relative);

    /** An absolute path from the bundle's own lists made into one relative to "/", or empty text
        when it is not a normalised absolute path free of control characters. */
    juce::String relativeToRoot (const juce::String& absolutePath);

    /** The key under which the listings of different receipts are compared. The system's
        volumes ignore letter case by default, so two spellings are one file. */
    std::string ownershipKey (const juce::String& relative);
} // namespace ReceiptPathRules
