/*
 * Keeps an access token and a refresh token in one small XML file. Each token is read as a
 * hexadecimal number, passed through an RSA key, and written back as hex in the attributes a and r
 * of a tokens element. save makes the parent folder, builds the document and hands it to the
 * platform's replaceFilePrivately. restore reads the file back with the matching key and leaves
 * the caller's strings untouched when the file is absent, too large, cut off or not this document.
 * Each attribute that is present overwrites only its own string.
 */
#include "TeskIdTokenStore.h"

#include <juce_cryptography/juce_cryptography.h>

namespace tesk::lumisto::authorizer::TeskIdTokenStore
{
    namespace
    {
        // The same step serves both directions; only the key passed in decides which one it is.
        juce::BigInteger applyKey (const juce::String& hexText, const juce::String& key)
        {
            juce::BigInteger value;
            value.parseString (hexText, 16);

            // An empty token is the number 0, which the key maps to itself.
            if (! value.isZero())
                juce::RSAKey (key).applyToValue (value);

            return value;
        }
    } // namespace

    juce::String encipher (const std::string& token, const juce::String& key)
    {
        return applyKey (juce::String (token), key).toString (16, 1);
    }

    std::string decipher (const juce::String& stored, const juce::String& key)
    {
        // The number comes back without leading zeros and with its hex digits in lower case.
        return applyKey (stored, key).toString (16, 1).toLowerCase().toStdString();
    }

    juce::String documentText (const std::string& accessToken, const std::string& refreshToken,
                               const juce::String& encipherKey)
    {
        juce::XmlElement tokens ("tokens");
        tokens.setAttribute ("a", encipher (accessToken, encipherKey));
        tokens.setAttribute ("r", encipher (refreshToken, encipherKey));

        // The declaration names UTF-8, and the writer wraps lines longer than 60 characters.
        juce::XmlElement::TextFormat format;
        format.customEncoding = "UTF-8";
        format.lineWrapLength = 60;
        return tokens.toString (format);
    }

    bool save (const juce::File& file, const std::string& accessToken, const std::string& refreshToken,
               const juce::String& encipherKey)
    {
        // createDirectory also succeeds when the folder is already there, so only a real failure
        // stops the save.
        if (! file.getParentDirectory().createDirectory())
            return false;

        return replaceFilePrivately (file, documentText (accessToken, refreshToken, encipherKey));
    }

    void restore (const juce::File& file, const juce::String& decipherKey, std::string& accessToken,
                  std::string& refreshToken)
    {
        // The size is checked before loading, so an oversized file is never read into memory.
        if (! file.existsAsFile() || file.getSize() > maximumFileSize)
            return;

        const auto text = file.loadFileAsString();

        // The parser forgives a missing end of the document; a cut-off file is not a session.
        if (! text.trimEnd().endsWithChar ('>'))
            return;

        juce::XmlDocument document (text);
        const auto xml = document.getDocumentElement();

        // With no root, a parse error or another root tag, the file is not this store's document,
        // and both tokens stay as they were.
        if (xml == nullptr || document.getLastParseError().isNotEmpty() || ! xml->hasTagName ("tokens"))
            return;

        if (xml->hasAttribute ("a"))
            accessToken = decipher (xml->getStringAttribute ("a"), decipherKey);

        if (xml->hasAttribute ("r"))
            refreshToken = decipher (xml->getStringAttribute ("r"), decipherKey);
    }
} // namespace tesk::lumisto::authorizer::TeskIdTokenStore
