#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tesk::lumisto::authorizer
{
    /** The enciphered token file: an XML document whose root element "tokens" holds the access
        token in "a" and the refresh token in "r", each read as a hexadecimal number, enciphered
        with an RSA key and written as lower-case hexadecimal digits.

        Because tokens are stored as numbers, a token comes back in lower case without leading
        zeros, and an empty token comes back as "0".

        All functions may be called from any thread; callers serialise access to one file.
    */
    namespace TeskIdTokenStore
    {
        /** Files larger than this are not read: no real token file comes near it. */
        constexpr juce::int64 maximumFileSize = 64 * 1024;

        /** Enciphers a hexadecimal token with the key (juce::RSAKey text form). */
        juce::String encipher (const std::string& token, const juce::String& key);

        /** Deciphers a stored value back to lower-case hexadecimal text. */
        std::string decipher (const juce::String& stored, const juce::String& key);

        /** The document written for a pair of tokens. */
        juce::String documentText (const std::string& accessToken, const std::string& refreshToken,
                                   const juce::String& encipherKey);

        /** Writes both tokens, replacing any previous file in one step and creating the folder
            when missing (without following a link, as OwnedFiles makes a private folder). The file is
           readable by its owner only. False when it could not be written. */
        bool save (const juce::File& file, const std::string& accessToken, const std::string& refreshToken,
                   const juce::String& encipherKey);

        /** True when a stored value is no longer than the modulus of the key (juce::RSAKey text
            form), as every value this store writes with one-block tokens is. */
        bool fitsTheModulus (const juce::String& stored, const juce::String& key);

        /** Reads the file. A missing, oversized, malformed or foreign file, one that is not a
            regular file, or one with a value longer than the key's modulus changes nothing; a
            missing attribute leaves its token unchanged. */
        void restore (const juce::File& file, const juce::String& decipherKey, std::string& accessToken,
                      std::string& refreshToken);

        /** Reads a regular file of at most maxSize bytes as UTF-8, without following a link and
            without waiting on a pipe or device. False for anything else. Platform half. */
        bool readRegularFile (const juce::File& file, juce::int64 maxSize, juce::String& text);

        /** Writes text to the file through a temporary file in the same folder that is renamed
            over it, so the file is always either the old or the new one; owner-only permissions.
            Platform half. */
        bool replaceFilePrivately (const juce::File& file, const juce::String& text);

        /** Removes the file (signing out), only while it is a regular file of this user's in the
            user's private folder: never through a link, neither of the file nor of its folder.
            True when it is gone. Platform half. */
        bool removeFilePrivately (const juce::File& file);
    } // namespace TeskIdTokenStore
} // namespace tesk::lumisto::authorizer
