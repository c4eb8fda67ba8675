#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

/** Parsing of text that comes from outside the hub (server replies, the update feed, the token
    file) with limits that keep the framework's parsers safe.

    juce::JSON and juce::XmlDocument recurse once per level of nesting, so a reply of a few
    hundred thousand brackets overflows the stack; the XML parser also loops for ever on some
    malformed input and reads past the end of the text on others. Each text is therefore checked
    first by a scan that follows the parser's own rules without recursing, and refused when it is
    too large, nested too deeply, or would lead the parser astray.

    All functions may be called from any thread.
*/
namespace BoundedParse
{
    /** The largest reply the hub reads into memory; real replies are a few kilobytes. */
    constexpr size_t maxReplyBytes = 8 * 1024 * 1024;

    /** The deepest nesting accepted; the hub's own documents are at most four levels deep. */
    constexpr int maxNestingDepth = 128;

    /** Text from bytes that should be UTF-8. A zero byte, and a byte that does not start a
        complete, well-formed sequence, becomes U+FFFD: juce::String steps over a cut-off sequence
        without looking, past the end of the text, and copies past its end when an overlong
        sequence stands for a zero. Use it for every text that comes from outside. */
    juce::String textFromUTF8 (const char* data, size_t size);

    /** The length of the well-formed UTF-8 sequence (RFC 3629) that starts the size bytes at
        data: 1 to 4, or 0 for a zero byte, a byte that cannot start a sequence, or a sequence
        that is cut off, overlong, a surrogate or beyond U+10FFFF. */
    size_t utf8SequenceLength (const char* data, size_t size);

    /** Parses JSON text. False (and result void) when the text is too large or too deeply
        nested, holds an integer the parser cannot represent, or is not JSON. */
    bool parseJSON (const juce::String& text, juce::var& result);
    bool parseJSON (const std::string& utf8, juce::var& result); ///< the bytes go through textFromUTF8

    /** Parses an XML document. Null when the text is too large, declares a document type (whose
        entities could expand without bound), is nested too deeply, would send the parser into an
        endless loop or past the end of the text, or is not well-formed.

        The parser forgives some faults (an unknown entity is kept as its name); with strict set,
        a document with any such fault is refused too. */
    std::unique_ptr<juce::XmlElement> parseXML (const juce::String& text, bool strict = false);

    /** The integer at the start of a text as String::getIntValue reads it (white space, an
        optional minus sign, digits), but summed modulo 2^32 and read as a 32-bit two's-complement
        number, so that a long run of digits wraps around instead of overflowing. */
    int intValue (const juce::String& text);

    /** The scans alone, for tests: true when the text is safe to hand to the parser. */
    bool jsonIsWithinLimits (const juce::String& text);
    bool xmlIsWithinLimits (const juce::String& text);
} // namespace BoundedParse
