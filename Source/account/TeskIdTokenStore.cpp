#include "TeskIdTokenStore.h"

#include "BoundedParse.h"

#include <juce_cryptography/juce_cryptography.h>

namespace tesk::lumisto::authorizer::TeskIdTokenStore
{
    namespace
    {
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
        return applyKey (stored, key).toString (16, 1).toLowerCase().toStdString();
    }

    juce::String documentText (const std::string& accessToken, const std::string& refreshToken,
                               const juce::String& encipherKey)
    {
        juce::XmlElement tokens ("tokens");
        tokens.setAttribute ("a", encipher (accessToken, encipherKey));
        tokens.setAttribute ("r", encipher (refreshToken, encipherKey));

        juce::XmlElement::TextFormat format;
        format.customEncoding = "UTF-8";
        format.lineWrapLength = 60;
        return tokens.toString (format);
    }

    bool save (const juce::File& file, const std::string& accessToken, const std::string& refreshToken,
               const juce::String& encipherKey)
    {
        return replaceFilePrivately (file, documentText (accessToken, refreshToken, encipherKey));
    }

    bool fitsTheModulus (const juce::String& stored, const juce::String& key)
    {
        const auto digits = stored.trimCharactersAtStart ("0");
        const auto modulusDigits = key.fromFirstOccurrenceOf (",", false, false).trimCharactersAtStart ("0");

        // Compared by length first: even reading a very long number takes the parser seconds.
        if (modulusDigits.isEmpty() || digits.length() > modulusDigits.length())
            return false;

        juce::BigInteger value, modulus;
        value.parseString (digits, 16);
        modulus.parseString (modulusDigits, 16);
        return value.getHighestBit() <= modulus.getHighestBit();
    }

    void restore (const juce::File& file, const juce::String& decipherKey, std::string& accessToken,
                  std::string& refreshToken)
    {
        juce::String text;

        // Only a regular file is read, and never through a link: a named pipe in its place
        // would otherwise hold the start for ever.
        if (! readRegularFile (file, maximumFileSize, text))
            return;

        // The parser forgives a missing end of the document; a cut-off file is not a session.
        if (! text.trimEnd().endsWithChar ('>'))
            return;

        // Nor is a document with any fault the parser forgives, such as an unknown entity.
        const auto xml = BoundedParse::parseXML (text, true);

        if (xml == nullptr || ! xml->hasTagName ("tokens"))
            return;

        // Deciphering costs time that grows much faster than the number: a value longer than
        // the key's modulus was not written by this store, and a long one would hold the start
        // for minutes.
        for (auto* name : { "a", "r" })
            if (xml->hasAttribute (name) && ! fitsTheModulus (xml->getStringAttribute (name), decipherKey))
                return;

        if (xml->hasAttribute ("a"))
            accessToken = decipher (xml->getStringAttribute ("a"), decipherKey);

        if (xml->hasAttribute ("r"))
            refreshToken = decipher (xml->getStringAttribute ("r"), decipherKey);
    }
} // namespace tesk::lumisto::authorizer::TeskIdTokenStore
