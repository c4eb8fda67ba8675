/*
 * Tests the bounded JSON and XML front ends by running each over a table of inputs and checking
 * that the up-front limit check and the guarded parse agree on whether to accept or refuse. Inputs
 * are built from repeated fragments, so nesting depth and size sit exactly at, or one step past,
 * BoundedParse::maxNestingDepth and maxReplyBytes. Further tests cover strict entity handling in
 * parseXML, wrapping integer conversion in intValue and the replacement of broken UTF-8 by
 * textFromUTF8.
 */
#include "BoundedParse.h"

#include <gtest/gtest.h>

namespace
{
    juce::String repeated (const char* text, int times)
    {
        return juce::String::repeatedString (text, times);
    }

    // Writes depth opening brackets and then depth closing ones, so depth 2 gives "[[]]" and the
    // nesting depth equals the argument exactly.
    juce::String nestedArrays (int depth)
    {
        return repeated ("[", depth) + repeated ("]", depth);
    }

    // Same shape with elements: depth 2 gives "<a><a></a></a>", nested exactly depth levels.
    juce::String nestedElements (int depth)
    {
        return repeated ("<a>", depth) + repeated ("</a>", depth);
    }

    // One table row: the input, whether both the limit check and the parser should accept it, and
    // the reason that SCOPED_TRACE prints when an expectation fails.
    struct Case
    {
        juce::String text;
        bool accepted;
        const char* why;
    };
} // namespace

TEST (BoundedParse, JsonLimits)
{
    // The depth rows straddle maxNestingDepth by one level. The quoted-bracket rows show that text
    // inside strings is skipped rather than counted as nesting. The integer rows straddle the
    // signed 64-bit maximum 9223372036854775807.
    const Case cases[] = {
        { R"({"fullname": "Dana", "products": [{"id": 1}]})", true, "a real reply" },
        { nestedArrays (BoundedParse::maxNestingDepth), true, "as deep as allowed" },
        { nestedArrays (BoundedParse::maxNestingDepth + 1), false, "one level deeper" },
        { repeated ("[", 300000), false, "the stack-overflowing reply" },
        { "[\"" + repeated ("[", 1000) + "\"]", true, "brackets inside a string do not nest" },
        { "['" + repeated ("{", 1000) + "\\'']", true, "nor inside a single-quoted one" },
        { R"({"id": 9223372036854775807})", true, "the largest integer the parser holds" },
        { R"({"id": 9223372036854775808})", false, "one more overflows the parser's integer" },
        { R"({"id": -9223372036854775808})", false, "so does its negative" },
        { R"({"id": 123456789012345678901234.5})", false, "the digits before a point are summed too" },
        { "[-", false, "a lone minus sign makes the parser read past the end" },
        { "[- 5]", true, "white space after the minus sign is allowed" },
        { repeated (" ", (int)BoundedParse::maxReplyBytes) + "{}", false, "larger than the limit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        EXPECT_EQ (BoundedParse::jsonIsWithinLimits (c.text), c.accepted);

        juce::var result;
        // The limit check takes a juce::String while parseJSON takes a std::string, so both entry
        // points are given the same text.
        const auto parsed = BoundedParse::parseJSON (c.text.toStdString(), result);
        EXPECT_EQ (parsed, c.accepted);
        // A refused parse must leave result as it was constructed, still void.
        if (! parsed)
        {
            EXPECT_TRUE (result.isVoid());
        }
    }
}

TEST (BoundedParse, XmlLimits)
{
    // Attribute values, CDATA and comments hide the tags written inside them from the depth count.
    // An unquoted attribute value or an unknown entity name does not hide them, so those rows must
    // be refused.
    const Case cases[] = {
        { "<?xml version=\"1.0\"?><rss><channel><item><title>A &amp; B</title></item></channel></rss>", true,
          "a real feed" },
        { nestedElements (BoundedParse::maxNestingDepth), true, "as deep as allowed" },
        { nestedElements (BoundedParse::maxNestingDepth + 1), false, "one level deeper" },
        { repeated ("<a>", 300000), false, "the stack-overflowing feed" },
        { "<r x=\"" + repeated ("<a>", 1000) + "\"/>", true, "tags inside an attribute do not nest" },
        { "<r><![CDATA[" + repeated ("<a>", 1000) + "]]></r>", true, "nor inside CDATA" },
        { "<r><!--" + repeated ("<a>", 1000) + "--></r>", true, "nor inside a comment" },
        { "<p><r x=1 y=\"" + repeated ("<a>", 1000) + "\"/></p>", false,
          "an unquoted value ends the tag, so the parser reads on as elements" },
        { "<r>&" + nestedElements (1000) + ";</r>", false,
          "the parser reads an unknown entity's name as elements" },
        { "<r><?p?>X</r>", false, "the parser repeats this step for ever" },
        { "<r>&#x41", false, "the parser steps past the end of the text" },
        { "<r>&#x41;</r>", true, "a complete character reference" },
        { "<!DOCTYPE r [<!ENTITY a \"<x>&a;</x>\">]><r>&a;</r>", false,
          "a document type may define entities" },
        { "<r>" + repeated (" ", (int)BoundedParse::maxReplyBytes) + "</r>", false, "larger than the limit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        EXPECT_EQ (BoundedParse::xmlIsWithinLimits (c.text), c.accepted);
        // Only refused inputs are parsed here, to check that parseXML returns nullptr for each of
        // them.
        if (! c.accepted)
        {
            EXPECT_EQ (BoundedParse::parseXML (c.text), nullptr);
        }
    }
}

TEST (BoundedParse, StrictXmlRefusesWhatTheParserForgives)
{
    // The same unknown entity passes the default parse but fails when the second argument is true.
    // A known entity such as &amp; passes in strict mode too.
    const juce::String unknownEntity ("<tokens a=\"&unknown;\"/>");
    EXPECT_NE (BoundedParse::parseXML (unknownEntity), nullptr);
    EXPECT_EQ (BoundedParse::parseXML (unknownEntity, true), nullptr);
    EXPECT_NE (BoundedParse::parseXML ("<tokens a=\"1&amp;2\"/>", true), nullptr);
}

TEST (BoundedParse, IntegerAttributesWrapWithoutOverflow)
{
    struct IntCase
    {
        const char* text;
        int expected;
    };

    // Leading spaces are skipped, then an optional minus sign and digits are read up to the first
    // non-digit. A plus sign gives 0, and values wrap modulo 2^32: 4294967297 is 2^32 + 1 and
    // gives 1. The minimum is written -2147483647 - 1 because the literal 2147483648 does not fit
    // an int.
    const IntCase cases[] = {
        { "1", 1 },
        { " 2x", 2 },
        { "+3", 0 },
        { "", 0 },
        { "-2147483648", -2147483647 - 1 },
        { "2147483648", -2147483647 - 1 },
        { "4294967297", 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BoundedParse::intValue (c.text), c.expected) << c.text;
}

TEST (BoundedParse, BrokenUtf8BecomesReplacementCharacters)
{
    struct Utf8Case
    {
        std::string bytes;
        juce::String expected;
    };

    // Each byte that does not begin a complete valid sequence becomes one U+FFFD. So the
    // five-byte, surrogate and beyond-range rows give one replacement per byte, and a NUL byte is
    // replaced as well. Valid multi-byte sequences such as the four-byte one at the end stay
    // intact.
    const juce::String replacement = juce::String::charToString (0xfffd);
    const Utf8Case cases[] = {
        { "plain", "plain" },
        { "\xe6\x97\xa5\xe6\x9c\xac", juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac") },
        { "<r>\xf3\n", "<r>" + replacement + "\n" }, // a four-byte lead cut short by the end
        { "a\xc3", "a" + replacement },
        { "\x80x", replacement + "x" }, // a continuation byte with nothing before it
        { "\xf8\x88\x80\x80\x80", juce::String::repeatedString (replacement, 5) },
        { "a\xc0\x80"
          "b",
          "a" + replacement + replacement + "b" }, // an overlong zero
        { std::string ("a\0b", 3), "a" + replacement + "b" },
        { "\xed\xa0\x80", juce::String::repeatedString (replacement, 3) },     // a surrogate half
        { "\xf4\x90\x80\x80", juce::String::repeatedString (replacement, 4) }, // beyond U+10FFFF
        { "\xf0\x9f\x98\x80", juce::String::charToString (0x1f600) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BoundedParse::textFromUTF8 (c.bytes.data(), c.bytes.size()), c.expected) << c.bytes;
}
