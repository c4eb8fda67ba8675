#include "TeskIdTokenStore.h"

#include "BoundedParse.h"
#include "OwnedFiles.h"
#include "RegularFileReader.h"

namespace tesk::lumisto::authorizer::TeskIdTokenStore
{
    bool readRegularFile (const juce::File& file, juce::int64 maxSize, juce::String& text)
    {
        std::string bytes;
        juce::String problem;
        if (RegularFileReader::read (file, (size_t)maxSize, false, bytes, problem) !=
            RegularFileReader::Outcome::read)
            return false;
        text = BoundedParse::textFromUTF8 (bytes.data(), bytes.size());
        return true;
    }

    bool replaceFilePrivately (const juce::File& file, const juce::String& text)
    {
        // A new file of mode 0600 (never readable by others, not even before the rename), made
        // in the checked folder without following a link, flushed, then renamed over the old.
        return OwnedFiles::replaceOwnFile (file, text.toStdString(), 0600);
    }

    bool removeFilePrivately (const juce::File& file)
    {
        return OwnedFiles::removeOwnFile (file);
    }
} // namespace tesk::lumisto::authorizer::TeskIdTokenStore
