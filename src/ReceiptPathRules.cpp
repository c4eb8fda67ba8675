/*
 * Answers every path question with lstat and the path syntax helpers, so a link is judged as
 * itself and never by its target. readableEntries marks a line doubtful when it fails the syntax
 * check, or when joining it to the lines after it names something on disk. It then blanks those
 * lines and keeps every other line in its place. passesThroughLink checks the folders above an
 * entry one lstat at a time.
 */
#include "ReceiptPathRules.h"

#include "RemovalPathSyntax.h"

#include <sys/stat.h>

namespace
{
    /** A name holding line feeds is split into this many lines at most before the listing is
        taken as it reads. */
    constexpr size_t maxPiecesOfOneName = 8;

    // lstat rather than stat, so a dangling link named by joined lines still counts as existing.
    bool existsWithoutFollowing (const std::string& path)
    {
        struct stat info;
        return ::lstat (path.c_str(), &info) == 0;
    }

    bool isPlainRelative (const std::string& relative)
    {
        std::vector<std::string> components;
        return ! RemovalPathSyntax::hasControlCharacter (relative) &&
               juce::CharPointer_UTF8::isValidString (relative.data(), (int)relative.size()) &&
               RemovalPathSyntax::splitRelative (relative, components);
    }
} // namespace

namespace ReceiptPathRules
{
    // Because lstat does not follow links, a link to a folder is a file and is removed as itself.
    // A failed lstat and any other type, such as a pipe or socket, both give missing.
    Kind kindOf (const juce::String& path)
    {
        struct stat info;
        if (::lstat (path.toRawUTF8(), &info) != 0)
            return Kind::missing;
        if (S_ISDIR (info.st_mode))
            return Kind::directory;
        if (S_ISREG (info.st_mode) || S_ISLNK (info.st_mode))
            return Kind::file;
        return Kind::missing;
    }

    // Trailing slashes are dropped before the syntax check, so "/Volumes/Other//" becomes
    // "/Volumes/Other/"; the size > 1 guard reduces "///" to "/" rather than to empty text.
    juce::String normalisedVolume (const juce::String& volume)
    {
        auto text = volume.toStdString();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();

        std::vector<std::string> components;
        if (RemovalPathSyntax::hasControlCharacter (text) ||
            ! RemovalPathSyntax::splitAbsolute (text, components))
            return {};
        return juce::String::fromUTF8 (text.c_str()) + (text == "/" ? "" : "/");
    }

    juce::StringArray readableEntries (const juce::String& volume, const std::vector<std::string>& lines)
    {
        const auto base = volume.toStdString();
        std::vector<bool> doubtful (lines.size(), false);

        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (! isPlainRelative (lines[i]))
                doubtful[i] = true;

            auto joined = lines[i];
            // Each line is joined with up to seven lines after it (j - i < 8). For example, when
            // base + "a\nb" exists, lines "a" and "b" are both doubtful, even if each also exists
            // on its own.
            for (size_t j = i + 1; j < lines.size() && j - i < maxPiecesOfOneName; ++j)
            {
                joined += "\n" + lines[j];
                if (existsWithoutFollowing (base + joined))
                    for (auto k = i; k <= j; ++k)
                        doubtful[k] = true;
            }
        }

        juce::StringArray entries;
        for (size_t i = 0; i < lines.size(); ++i)
            entries.add (doubtful[i] ? juce::String()
                                     : juce::String::fromUTF8 (lines[i].data(), (int)lines[i].size()));
        return entries;
    }

    bool passesThroughLink (const juce::String& volume, const juce::String& relative)
    {
        std::vector<std::string> components;
        if (! RemovalPathSyntax::splitRelative (relative.toStdString(), components))
            return true;

        auto path = volume.toStdString();
        // Only the components above the last one are checked: for "a/b/c", lstat is called on
        // volume + "a", then on volume + "a/b". A missing folder ends the walk with false.
        for (size_t i = 0; i + 1 < components.size(); ++i)
        {
            path += components[i];
            struct stat info;
            if (::lstat (path.c_str(), &info) != 0)
                return false; // missing: nothing below it exists to be removed
            if (! S_ISDIR (info.st_mode))
                return true;
            path += "/";
        }
        return false;
    }

    juce::String relativeToRoot (const juce::String& absolutePath)
    {
        auto text = absolutePath.toStdString();
        std::vector<std::string> components;
        if (RemovalPathSyntax::hasControlCharacter (text) ||
            ! RemovalPathSyntax::splitAbsolute (text, components) || components.empty())
            return {};
        return juce::String::fromUTF8 (text.c_str() + 1);
    }

    std::string ownershipKey (const juce::String& relative)
    {
        return relative.toLowerCase().toStdString();
    }
} // namespace ReceiptPathRules
