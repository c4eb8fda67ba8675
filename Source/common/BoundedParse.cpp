/*
 * Protects juce::JSON and juce::XmlDocument from inputs that would overflow, read past the end of
 * the text, recurse too deeply or repeat a step for ever, by scanning each text before the real
 * parser sees it. parseJSON and parseXML first check the UTF-8 size against maxReplyBytes, then
 * run a scan that follows the parser's own reading (jsonIsWithinLimits, or XmlScan through
 * xmlIsWithinLimits), and call the parser only when the scan passes. textFromUTF8 turns raw bytes
 * into a String, swapping ill-formed sequences for a fixed three-byte sequence. intValue reads an
 * integer on its own, wrapping instead of overflowing.
 */
#include "BoundedParse.h"

#include <limits>
#include <vector>

namespace BoundedParse
{
    namespace
    {
        using CharPointer = juce::String::CharPointerType;

        bool tooLarge (const juce::String& text)
        {
            // The limit is counted in UTF-8 bytes, not characters, so a text of non-ASCII
            // characters reaches it sooner.
            return text.getNumBytesAsUTF8() > maxReplyBytes;
        }

        //==============================================================================
        /** Follows juce::JSON's reading of a number (the digits are summed in a 64-bit signed
            integer) and tells whether the parser can read it without overflowing or running
            past the end of the text. p points at the number's first character. */
        bool numberIsSafe (CharPointer p, bool isNegative)
        {
            // Reading the first character without checking it for a digit matches the parser,
            // which is already committed to a number here.
            const auto first = p.getAndAdvance();

            // After a lone minus sign the parser takes the end of the text for a digit and reads on.
            if (first == 0)
                return false;

            juce::int64 value = (juce::int64)first - '0';

            for (;;)
            {
                const auto c = p.getAndAdvance();
                const auto digit = (int)c - '0';

                if (digit < 0 || digit > 9)
                    break; // the number ends, or the parser reads it as a double, or fails

                // The value is rebuilt with checked arithmetic so the scan detects exactly the
                // point where the parser's 64-bit sum would overflow, such as on the twentieth
                // digit of "99999999999999999999".
                if (__builtin_mul_overflow (value, 10, &value) ||
                    __builtin_add_overflow (value, digit, &value))
                    return false;
            }

            return ! (isNegative && value == std::numeric_limits<juce::int64>::min());
        }
    } // namespace

    size_t utf8SequenceLength (const char* data, size_t size)
    {
        if (size == 0)
            return 0;

        // A zero byte is outside every accepted range, so it always yields 0 and is replaced
        // rather than kept.
        const auto lead = (unsigned char)data[0];
        size_t length = 0;
        unsigned char secondLow = 0x80, secondHigh = 0xbf;

        // One-byte ASCII sequence; leads 0x80 to 0xc1 and above 0xf4 fall through every branch
        // with length 0 and are rejected.
        if (lead >= 0x01 && lead <= 0x7f)
            return 1;
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            secondLow = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong form
            secondHigh = lead == 0xed ? 0x9f : 0xbf; // no surrogate
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            secondLow = lead == 0xf0 ? 0x90 : 0x80;
            secondHigh = lead == 0xf4 ? 0x8f : 0xbf; // nothing beyond U+10FFFF
        }

        // A sequence cut short by the end of the buffer is rejected as a whole; each of its bytes
        // is then handled one by one by the caller.
        if (length == 0 || length > size)
            return 0;

        // The second byte's range depends on the lead (for example E0 needs A0 to BF, so E0 A0 80
        // gives 3), and every later byte must be a continuation byte of the form 10xxxxxx.
        for (size_t k = 1; k < length; ++k)
        {
            const auto byte = (unsigned char)data[k];
            if (k == 1 ? (byte < secondLow || byte > secondHigh) : (byte & 0xc0) != 0x80)
                return 0;
        }
        return length;
    }

    juce::String textFromUTF8 (const char* data, size_t size)
    {
        // Well-formed UTF-8 only: an overlong form such as C0 80 would decode to a zero inside
        // the text, which juce::String counts and copies differently.
        std::string clean;
        // Well-formed input copies byte for byte, so size is the usual final length; replacements
        // can make the result longer.
        clean.reserve (size);

        for (size_t i = 0; i < size;)
        {
            if (const auto length = utf8SequenceLength (data + i, size - i))
            {
                clean.append (data + i, length);
                i += length;
            }
            else
            {
                // Only one byte is skipped per failure, so 41 C0 80 42 becomes A, two replacement
                // sequences and B, and a valid sequence right after a bad byte still survives.
                clean += "\xef\xbf\xbd";
                ++i;
            }
        }

        // The cleaned bytes are always well-formed, so this conversion sees no overlong or partial
        // sequences.
        return juce::String::fromUTF8 (clean.data(), (int)clean.size());
    }

    bool jsonIsWithinLimits (const juce::String& text)
    {
        if (tooLarge (text))
            return false;

        // Depth counts open brackets and braces outside strings, the same nesting the parser
        // recurses on.
        int depth = 0;
        auto p = text.getCharPointer();

        for (;;)
        {
            const auto start = p;
            const auto c = p.getAndAdvance();

            // Reaching the terminator ends the scan with no limit broken; whether the JSON is
            // valid is left to the parser.
            if (c == 0)
                return true;

            // Both quote kinds are followed because the parser accepts single-quoted strings too;
            // brackets and digits inside a string must not be counted.
            if (c == '"' || c == '\'')
            {
                // A string as the parser reads it: a backslash takes the next character with it.
                for (;;)
                {
                    const auto s = p.getAndAdvance();

                    if (s == 0)
                        return true; // the parser stops here with an error

                    if (s == c)
                        break;

                    // A backslash just before the terminator means the parser would stop with an
                    // error, not read on, so the scan accepts.
                    if (s == '\\' && p.getAndAdvance() == 0)
                        return true;
                }
            }
            else if (c == '[' || c == '{')
            {
                // Fails as soon as the open count passes maxNestingDepth, before the parser would
                // recurse that deep.
                if (++depth > maxNestingDepth)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                // Stray closers never go below zero, so "]]][[" still counts its two openers as
                // depth 1 and 2 rather than being offset by the closers.
                depth = std::max (0, depth - 1);
            }
            else if (c == '-')
            {
                // The parser skips whitespace between a minus sign and its digits, so the number
                // is checked from the first character after that whitespace.
                if (! numberIsSafe (p.findEndOfWhitespace(), true))
                    return false;
            }
            else if (c >= '0' && c <= '9')
            {
                if (! numberIsSafe (start, false))
                    return false;

                // The digits just checked are stepped over so a long number is not checked again
                // from each of its later positions.
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        }
    }

    bool parseJSON (const juce::String& text, juce::var& result)
    {
        // The result is cleared first, so a caller never keeps a value from an earlier call,
        // whichever path returns.
        result = juce::var();

        if (! jsonIsWithinLimits (text) || juce::JSON::parse (text, result).failed())
        {
            // A parse failure may leave a partial value in result; it is cleared again so false
            // always comes with a void var.
            result = juce::var();
            return false;
        }

        return true;
    }

    bool parseJSON (const std::string& utf8, juce::var& result)
    {
        // Checks the raw byte count before decoding, so an oversized reply is never copied into a
        // String.
        if (utf8.size() > maxReplyBytes)
        {
            result = juce::var();
            return false;
        }

        return parseJSON (textFromUTF8 (utf8.data(), utf8.size()), result);
    }

    //==============================================================================
    namespace
    {
        /** Walks an XML text the way juce::XmlDocument (JUCE 7) reads it, step by step and
            without recursion, counting how deep the parser's recursion would go. It stops at
            the first sign of trouble: nesting beyond the limit, a step that would read past the
            end of the text, or a step that makes no progress (the parser would repeat it for
            ever, as it does on a processing instruction followed by text). */
        class XmlScan
        {
        public:
            explicit XmlScan (const juce::String& text)
                : input (text.getCharPointer())
            {
            }

            bool isSafe()
            {
                // An empty text gives the parser nothing to recurse on.
                if (input.isEmpty())
                    return true;

                // A header opened by "<?xml" without a closing "?>" ends the parse before any
                // element is read.
                if (! skipHeader())
                    return true; // the parser gives up on a malformed header

                // A document type could define entities that expand to any depth or size.
                if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) ==
                    0)
                    return false;

                // The root element opens the first frame only when its children will be read; a
                // self-closing or empty root leaves no frames and the loop is skipped.
                if (readElementHead() == Head::children)
                    frames.push_back ({});

                // Each frame stands for one recursive call of the parser: an element whose
                // children are being read, or the text of an entity read as elements.
                while (! frames.empty() && safe)
                {
                    // Entity frames count toward the depth as well, since the parser recurses for
                    // them too.
                    if ((int)frames.size() > maxNestingDepth)
                        return false;

                    if (frames.back().isEntity)
                        entityStep();
                    else
                        childStep();
                }

                return safe;
            }

        private:
            enum class Head
            {
                none,       // no element: the caller's loop ends
                noChildren, // an element whose children are not read
                children    // an element whose children are read next
            };

            struct Frame
            {
                // An entity frame reads from its own entityText and, on ending, puts back the
                // outer input and outOfData saved in it.
                bool isEntity = false;
                juce::String entityText; // owns the text an entity frame reads
                CharPointer savedInput{ nullptr };
                bool savedOutOfData = false;
            };

            CharPointer input;
            bool outOfData = false;
            bool safe = true;
            std::vector<Frame> frames;

            static bool isIdentifierChar (juce::juce_wchar c) noexcept
            {
                static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

                return ((int)c < (int)juce::numElementsInArray (legalChars) * 32)
                           ? ((legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0)
                           : (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' ||
                              c == ':' || c == '.');
            }

            static CharPointer findEndOfToken (CharPointer p) noexcept
            {
                while (isIdentifierChar (*p))
                    ++p;

                return p;
            }

            // At the terminator the pointer steps back, so it stays on the zero and every later
            // read returns zero again instead of moving past the end.
            juce::juce_wchar readNextChar() noexcept
            {
                const auto c = input.getAndAdvance();

                if (c == 0)
                {
                    outOfData = true;
                    --input;
                }

                return c;
            }

            bool skipHeader()
            {
                // Leading whitespace, comments and processing instructions are skipped before the
                // header check, as the parser does.
                skipNextWhiteSpace();

                if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
                {
                    const auto headerEnd =
                        juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));

                    if (headerEnd.isEmpty())
                        return false;

                    // Moves just past the "?>" that closes the header.
                    input = headerEnd + 2;
                    skipNextWhiteSpace();
                }

                return true;
            }

            void skipNextWhiteSpace()
            {
                for (;;)
                {
                    input.incrementToEndOfWhitespace();

                    // Running out of text here marks outOfData, which ends the element or child
                    // loop that called this.
                    if (input.isEmpty())
                    {
                        outOfData = true;
                        break;
                    }

                    if (*input == '<')
                    {
                        // A comment or a processing instruction with no closing marker sets
                        // outOfData instead of searching past the end.
                        if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                        {
                            input += 4;
                            const auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                            if (closeComment < 0)
                            {
                                outOfData = true;
                                break;
                            }

                            input += closeComment + 3;
                            continue;
                        }

                        if (input[1] == '?')
                        {
                            input += 2;
                            const auto closeBracket = input.indexOf (juce::CharPointer_ASCII ("?>"));

                            if (closeBracket < 0)
                            {
                                outOfData = true;
                                break;
                            }

                            input += closeBracket + 2;
                            continue;
                        }
                    }

                    break;
                }
            }

            void readQuotedString()
            {
                // The opening quote is kept so only the same kind of quote ends the value.
                const auto quote = readNextChar();

                while (! outOfData && safe)
                {
                    const auto c = readNextChar();

                    if (c == quote)
                        break;

                    // Steps back onto the character just read, so the loop below sees it again as
                    // the first character of a run.
                    --input;

                    if (c == '&')
                    {
                        // Entities inside an attribute value are only stepped over; their text is
                        // never read as elements here, hence no elementText.
                        readEntity (nullptr);
                    }
                    else
                    {
                        // Consumes a run up to the closing quote (returning past it), the next
                        // entity, or the terminator.
                        for (;;)
                        {
                            const auto character = *input;

                            if (character == quote)
                            {
                                ++input;
                                return;
                            }

                            if (character == '&')
                                break;

                            if (character == 0)
                            {
                                outOfData = true;
                                break;
                            }

                            ++input;
                        }
                    }
                }
            }

            /** Reads one entity reference; when it stands for text that the parser reads as
                elements (an unknown entity whose name begins with "<"), that text goes to
                elementText. */
            void readEntity (juce::String* elementText)
            {
                // Steps over the ampersand.
                ++input;

                // The five predefined entities are matched without regard to case and skipped with
                // their semicolon.
                if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)
                    input += 4;
                else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0)
                    input += 5;
                else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0)
                    input += 5;
                else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0)
                    input += 3;
                else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)
                    input += 3;
                else if (*input == '#')
                {
                    ++input;

                    if (*input == 'x' || *input == 'X')
                    {
                        ++input;
                        int numChars = 0;

                        while (input[0] != ';')
                        {
                            const auto hexValue = juce::CharacterFunctions::getHexDigitValue (input[0]);

                            // At most eight hex digits are taken; a ninth digit or any non-hex
                            // character ends the reference.
                            if (hexValue < 0 || ++numChars > 8)
                                break;

                            ++input;
                        }

                        // The parser steps over whatever ended the digits: past the end of the
                        // text when that was the end.
                        if (*input == 0)
                            safe = false;
                        else
                            ++input;
                    }
                    else if (input[0] >= '0' && input[0] <= '9')
                    {
                        int numChars = 0;

                        for (;;)
                        {
                            const auto firstChar = input[0];

                            // At the terminator the decimal form stops without stepping, so the
                            // pointer stays in the text.
                            if (firstChar == 0)
                                return;

                            if (firstChar == ';')
                                break;

                            // Stops after twelve characters without a semicolon; the step below
                            // then moves one past the last of them.
                            if (++numChars > 12)
                                break;

                            ++input;
                        }

                        ++input;
                    }
                }
                else
                {
                    const auto entityNameStart = input;
                    // Any other name runs to the next semicolon; with none, the text is treated as
                    // exhausted.
                    const auto closingSemiColon = input.indexOf ((juce::juce_wchar)';');

                    if (closingSemiColon < 0)
                    {
                        outOfData = true;
                    }
                    else
                    {
                        input += closingSemiColon + 1;
                        juce::String name (entityNameStart, (size_t)closingSemiColon);

                        // Only a name that begins with "<" and has at least one more character is
                        // handed back, for example "&<b>;" gives "<b>", which childStep then reads
                        // as elements.
                        if (elementText != nullptr && name.startsWithChar ('<') && name[1] != 0)
                            *elementText = std::move (name);
                    }
                }
            }

            Head readElementHead()
            {
                skipNextWhiteSpace();

                // Anything but "<" here, or no text left, ends the caller's loop.
                if (outOfData || *input != '<')
                    return Head::none;

                ++input;
                auto endOfToken = findEndOfToken (input);

                // A space between "<" and the name is allowed once, as the parser allows it; with
                // no name after it there is no element.
                if (endOfToken == input)
                {
                    skipNextWhiteSpace();
                    endOfToken = findEndOfToken (input);

                    if (endOfToken == input)
                        return Head::none;
                }

                input = endOfToken;

                // Reads attributes until "/>" (no children), ">" (children follow) or anything
                // else, which ends the head without children.
                for (;;)
                {
                    skipNextWhiteSpace();
                    const auto c = *input;

                    if (c == '/' && input[1] == '>')
                    {
                        input += 2;
                        return Head::noChildren;
                    }

                    if (c == '>')
                    {
                        ++input;
                        return Head::children;
                    }

                    if (isIdentifierChar (c))
                    {
                        input = findEndOfToken (input);
                        skipNextWhiteSpace();

                        // An attribute name needs "=" and a quoted value to go on; a bare name
                        // ends the head.
                        if (readNextChar() == '=')
                        {
                            skipNextWhiteSpace();
                            const auto nextChar = *input;

                            if (nextChar == '"' || nextChar == '\'')
                            {
                                readQuotedString();

                                // An unsafe entity inside a value stops the whole scan, so the
                                // head result no longer matters.
                                if (! safe)
                                    return Head::noChildren;

                                continue;
                            }
                        }
                    }

                    return Head::noChildren;
                }
            }

            /** One turn of the loop that reads an element's children. */
            void childStep()
            {
                // Remembered so a text block can be reread from its start and so a turn that makes
                // no progress can be found.
                const auto before = input;
                skipNextWhiteSpace();

                if (outOfData)
                    return frames.pop_back();

                if (*input == '<')
                {
                    const auto c1 = input[1];

                    // A closing tag ends this element's frame; a closing tag with no ">" still
                    // ends it without moving the pointer.
                    if (c1 == '/')
                    {
                        const auto closeTag = input.indexOf ((juce::juce_wchar)'>');

                        if (closeTag >= 0)
                            input += closeTag + 1;

                        return frames.pop_back();
                    }

                    if (c1 == '!' && juce::CharacterFunctions::compareUpTo (
                                         input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        // Steps over "<![CDATA[", nine characters, and skips the section to "]]>"
                        // or the end of the text.
                        input += 9;

                        for (;;)
                        {
                            const auto c0 = *input;

                            if (c0 == 0)
                            {
                                outOfData = true;
                                break;
                            }

                            if (c0 == ']' && input[1] == ']' && input[2] == '>')
                            {
                                input += 3;
                                break;
                            }

                            ++input;
                        }

                        return;
                    }

                    // A child element opens a new frame only when its own children will be read
                    // next.
                    const auto head = readElementHead();

                    if (head == Head::none)
                        return frames.pop_back();

                    if (head == Head::children)
                        frames.push_back ({});

                    return;
                }

                // A block of text, up to the next tag.
                input = before;

                for (;;)
                {
                    const auto c = *input;

                    if (c == '<')
                    {
                        if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                        {
                            input += 4;
                            const auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                            if (closeComment < 0)
                            {
                                outOfData = true;
                                return frames.pop_back();
                            }

                            input += closeComment + 3;
                            continue;
                        }

                        break;
                    }

                    if (c == 0)
                    {
                        outOfData = true;
                        return frames.pop_back();
                    }

                    if (c == '&')
                    {
                        juce::String elementText;
                        // Entities in text are the one place where element text can arise.
                        readEntity (&elementText);

                        if (! safe)
                            return;

                        if (elementText.isNotEmpty())
                        {
                            // The parser reads the entity's text as elements, then carries on
                            // after it as it would after any text.
                            Frame entity;
                            // The entity's text is owned by the frame, so input can point into it
                            // until the frame ends.
                            entity.isEntity = true;
                            entity.entityText = std::move (elementText);
                            entity.savedInput = input;
                            entity.savedOutOfData = outOfData;
                            input = entity.entityText.getCharPointer();
                            // The outer text's outOfData state is saved and restored later, so the
                            // entity's text starts fresh.
                            outOfData = false;
                            frames.push_back (std::move (entity));
                            return;
                        }
                    }
                    else
                    {
                        // Plain characters up to the next tag, entity or terminator.
                        while (*input != '<' && *input != '&' && *input != 0)
                            ++input;
                    }
                }

                // Nothing read, nothing ended: the parser would take this same turn for ever.
                if (input == before)
                    safe = false;
            }

            /** One turn of the loop that reads the elements an entity stands for. */
            void entityStep()
            {
                // An entity's text is read as a sequence of elements; when no further element
                // starts, the outer position is put back and the frame ends.
                const auto head = readElementHead();

                if (head == Head::children)
                {
                    frames.push_back ({});
                }
                else if (head == Head::none)
                {
                    input = frames.back().savedInput;
                    outOfData = frames.back().savedOutOfData;
                    frames.pop_back();
                }
            }
        };
    } // namespace

    int intValue (const juce::String& text)
    {
        // Leading whitespace and one minus sign are accepted; reading stops at the first
        // non-digit, so "12ab" gives 12 and "" gives 0.
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (negative)
            ++p;

        juce::uint32 magnitude = 0;

        // The magnitude wraps modulo 2 to the power 32 instead of overflowing, so any length of
        // digits is defined.
        for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
            magnitude = magnitude * 10u + (juce::uint32) (c - '0');

        const auto bits = negative ? 0u - magnitude : magnitude;
        // Maps the 32-bit pattern to int without an out-of-range conversion: for "-5" bits is
        // FFFFFFFB, ~bits is 4 and the result is -4 - 1 = -5; "4294967295" likewise gives -1.
        return bits <= 0x7fffffffu ? (int)bits : -(int)(~bits) - 1;
    }

    bool xmlIsWithinLimits (const juce::String& text)
    {
        // The size check runs first, so an oversized text is never scanned.
        return ! tooLarge (text) && XmlScan (text).isSafe();
    }

    std::unique_ptr<juce::XmlElement> parseXML (const juce::String& text, bool strict)
    {
        if (! xmlIsWithinLimits (text))
            return {};

        juce::XmlDocument document (text);
        auto element = document.getDocumentElement();

        // In strict mode any parse error discards the element, even one the parser managed to
        // build; otherwise a partial document is returned.
        if (strict && document.getLastParseError().isNotEmpty())
            return {};

        return element;
    }
} // namespace BoundedParse
