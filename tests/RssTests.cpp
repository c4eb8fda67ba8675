/*
 * Checks how RSS feeds become update items. The document parsers read each item's fields, its
 * visibility flag and a description chosen by language. The data source shows only visible Mac
 * items and looks fields up by a key in any letter case. Text given to CRssDataSource::fromText
 * must read the same as that text parsed with BoundedParse::parseXML and handed to setDataSource.
 * RssItemReader is driven with three groups of feeds, expecting read, unusual or refused. Cases
 * that depend on the language set LANG and clear LC_ALL and LC_MESSAGES, since either of those
 * would take precedence over LANG.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include "CRssDataSource.h"
#include "CVSURssParser.h"
#include "RssItemReader.h"

#include "BoundedParse.h"

namespace
{
    // Parses test text and reports a failed parse at the call site, printing the text. It still
    // returns the null element, so the calling test carries on.
    std::unique_ptr<juce::XmlElement> xml (const juce::String& text)
    {
        auto element = juce::parseXML (text);
        EXPECT_NE (element, nullptr) << text;
        return element;
    }

    /** An item with the given title and category, and an enclosure naming both. */
    juce::String item (const juce::String& title, const juce::String& category)
    {
        // Every field is derived from the title so that items can be told apart. For title
        // "Corvina" and category "Mac", the URL ends in "Corvina-Mac.dmg" and the version is "1."
        // plus the title length, which gives "1.7". The length is "4" followed by that same
        // length, which gives "47", and the sha256 is 64 characters made of one repeated pair.
        return "<item><title>" + title + "</title><category>" + category + "</category>" +
               "<pubDate>Mon, 01 Apr 2024</pubDate><description lang=\"en\">about " + title +
               "</description>" + "<enclosure url=\"http://127.0.0.1/" + title + "-" + category +
               ".dmg\" sparkle:version=\"1." + juce::String (title.length()) + "\" length=\"4" +
               juce::String (title.length()) + "\" sha256=\"" + juce::String::repeatedString ("c0", 32) +
               "\"/></item>";
    }

    juce::String rss (const juce::String& items)
    {
        // Wraps the items in an rss 2.0 root with one channel. The channel's own title is not an
        // item and must not be counted.
        return "<rss version=\"2.0\"><channel><title>feed</title>" + items + "</channel></rss>";
    }
} // namespace

TEST (RssParser, ReadsEveryFieldOfAnItem)
{
    // The title holds a nested b element, so the expected text checks that the parser joins all of
    // the sub-text rather than reading only the first text node.
    auto doc = xml (rss ("<item><title>TESK <b>Corvina</b></title><description>Plain</description>"
                         "<category>Mac</category><pubDate>Tue, 02 Apr 2024</pubDate>"
                         "<enclosure url=\"http://127.0.0.1/c.dmg\" sparkle:version=\"1.2.0\" length=\"123\" "
                         "sha256=\"9F86D081\"/></item>"));
    CRssParser parser (doc.get());

    ASSERT_EQ (parser.numItems(), 1);
    EXPECT_EQ (parser.itemTitleAt (0), "TESK Corvina"); // all text inside, nested elements included
    EXPECT_EQ (parser.itemDescriptionAt (0), "Plain");
    EXPECT_EQ (parser.itemCategoryAt (0), "Mac");
    EXPECT_EQ (parser.itemPubDateAt (0), "Tue, 02 Apr 2024");
    EXPECT_EQ (parser.itemEnclosureUrlAt (0), "http://127.0.0.1/c.dmg");
    EXPECT_EQ (parser.itemEnclosureVersionAt (0), "1.2.0");
    EXPECT_EQ (parser.itemEnclosureLengthAt (0), "123");
    EXPECT_EQ (parser.itemEnclosureSha256At (0), "9F86D081"); // as written: the transfer checks its form
}

TEST (RssParser, MissingPartsReadAsEmpty)
{
    struct Case
    {
        const char* name;
        juce::String document;
        int items;
    };

    // Each case gives the item count the parser must report. "other root" still yields one item,
    // so the root's tag name is not checked. "no channel" yields none, so items lying directly
    // under the root are not read.
    const Case cases[] = {
        { "no channel", "<rss version=\"2.0\"><item><title>A</title></item></rss>", 0 },
        { "empty channel", rss (""), 0 },
        { "bare item", rss ("<item/>"), 1 },
        { "enclosure without attributes", rss ("<item><enclosure/></item>"), 1 },
        { "other root", "<feed><channel><item><title/></item></channel></feed>", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto doc = xml (c.document);
        CVSURssParser parser (doc.get());

        EXPECT_EQ (parser.numItems(), c.items);

        // Probes the slot before the first item, the first and second slots, and the slot one past
        // the end. With one item, index 0 is an item with no fields and the other probes fall
        // outside the list. Every accessor must answer an empty string in both situations.
        for (int i : { -1, 0, 1, c.items })
        {
            EXPECT_EQ (parser.itemTitleAt (i), "");
            EXPECT_EQ (parser.itemDescriptionAt (i), "");
            EXPECT_EQ (parser.itemCategoryAt (i), "");
            EXPECT_EQ (parser.itemPubDateAt (i), "");
            EXPECT_EQ (parser.itemEnclosureUrlAt (i), "");
            EXPECT_EQ (parser.itemEnclosureVersionAt (i), "");
            EXPECT_EQ (parser.itemEnclosureLengthAt (i), "");
        }

        // Past-the-end lookups answer null and 0, and the setter must ignore that index. No item
        // in these cases has a visible attribute, so all of them count as visible.
        EXPECT_EQ (parser.getItem (c.items), nullptr);
        EXPECT_EQ (parser.itemVisibleAt (c.items), 0);
        parser.setItemVisibleAt (c.items, false); // no item there: nothing happens
        EXPECT_EQ (parser.getVisibleItemIndexes().size(), c.items);
    }
}

TEST (RssParser, NullDocumentIsAnEmptyFeed)
{
    CRssParser parser (nullptr);
    EXPECT_EQ (parser.numItems(), 0);

    auto basic = CRssParser::createBasicRss();
    EXPECT_EQ (basic->getTagName(), "rss");
    EXPECT_EQ (basic->getStringAttribute ("version"), "2.0");
    ASSERT_EQ (basic->getNumChildElements(), 1);
    EXPECT_EQ (basic->getChildElement (0)->getTagName(), "channel");
}

TEST (RssParser, KeepsItsOwnCopyOfTheDocument)
{
    auto doc = xml (rss (item ("A", "Mac")));
    CVSURssParser parser (doc.get());
    // The caller's document is destroyed before any read or write. Both the title read and the
    // visibility change must therefore work on the parser's own copy.
    doc.reset();

    parser.setItemVisibleAt (0, false);
    EXPECT_EQ (parser.itemTitleAt (0), "A");
    EXPECT_EQ (parser.itemVisibleAt (0), 0);
}

TEST (RssParser, VisibilityFlags)
{
    auto doc =
        xml (rss (item ("A", "Mac") + "<item visible=\"0\"><title>B</title></item>" + item ("C", "Mac")));
    CVSURssParser parser (doc.get());

    EXPECT_EQ (parser.itemVisibleAt (0), 1); // absent counts as visible
    EXPECT_EQ (parser.itemVisibleAt (1), 0);
    // Item 1 starts hidden by visible="0", so only indexes 0 and 2 are listed, in document order.
    EXPECT_EQ (parser.getVisibleItemIndexes(), juce::Array<int> ({ 0, 2 }));

    parser.setItemVisibleAt (0, false);
    parser.setItemVisibleAt (1, true);
    EXPECT_EQ (parser.getVisibleItemIndexes(), juce::Array<int> ({ 1, 2 }));
    // Making an item visible writes visible="1" onto its element. Later reads through
    // itemVisibleAt and getVisibleItemIndexes see that attribute.
    EXPECT_EQ (parser.getItem (1)->getIntAttribute ("visible"), 1);
}

TEST (RssParser, DescriptionByLanguage)
{
    auto doc = xml (
        rss ("<item><description>untagged</description><description "
             "lang=\"ja\">&#26085;&#26412;&#35486;</description>"
             "<description lang=\"en\">English</description><description lang=\"en\">second</description>"
             "</item>"
             "<item><description>untagged</description><description lang=\"zz-none\">odd</description>"
             "</item>"));
    CVSURssParser parser (doc.get());

    struct Case
    {
        int item;
        const char* language;
        juce::String expected;
    };

    // Item 0 has one untagged description, one "ja" and two "en". Item 1 has only an untagged one
    // and a "zz-none". Index 5 is past the end and yields an empty string.
    const Case cases[] = {
        { 0, "ja", juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e") },
        { 0, "en", "English" }, // the first match wins
        { 0, "JA", "" },        // exact, letter case included
        { 0, "fr", "" },
        { 0, "", "" }, // a description without "lang" never matches
        { 1, "en", "" },
        { 5, "en", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parser.itemDescriptionAt (c.item, c.language), c.expected) << c.item << " " << c.language;

    // The user's language is read as for the translation: a Japanese locale picks "ja"; one without
    // a description here gets the "en" one, or none at all.
    struct UserCase
    {
        const char* locale;
        int item;
        juce::String expected;
    };
    const UserCase userCases[] = {
        { "ja_JP.UTF-8", 0, juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e") },
        { "fr_FR.UTF-8", 0, "English" },
        { "C", 0, "English" },
        { "ja_JP.UTF-8", 1, "" },
    };

    for (const auto& c : userCases)
    {
        // LC_ALL and LC_MESSAGES are emptied because either would override LANG, so each case's
        // locale reaches the description lookup through LANG alone.
        TestSupport::ScopedEnv all ("LC_ALL", ""), messages ("LC_MESSAGES", ""), lang ("LANG", c.locale);
        EXPECT_EQ (parser.itemDescriptionAt (c.item), c.expected) << c.locale << " " << c.item;
    }
}

TEST (RssDataSource, OnlyMacItemsAreVisible)
{
    struct Case
    {
        juce::String category;
        bool visible;
    };

    // The category must equal "Mac" apart from letter case. A longer value such as "Mac OS" hides
    // the item, and so does an empty one.
    const Case cases[] = {
        { "Mac", true },     { "mac", true },      { "MAC", true },
        { "Mac OS", false }, { "Windows", false }, { "", false },
    };

    for (const auto& c : cases)
    {
        auto doc = xml (rss (item ("A", c.category)));
        CRssDataSource source;
        source.setDataSource (doc.get());

        EXPECT_EQ (source.getNumItems(), c.visible ? 1 : 0) << c.category;
        // A hidden item leaves the source empty, so index 0 then reads as an empty title.
        EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 0), c.visible ? "A" : "") << c.category;
    }
}

TEST (RssDataSource, IndexesCountVisibleItemsOnly)
{
    // Other elements between the items take no index.
    auto doc = xml (rss (item ("WinA", "Windows") + item ("A", "Mac") + "<link>x</link>" +
                         item ("WinB", "Windows") + item ("B", "Mac") +
                         "<item visible=\"0\"><title>Hidden</title><category>Mac</category></item>" +
                         // Only the value 1 shows an item, whatever else a served feed writes there.
                         "<item visible=\"2\"><title>Two</title><category>Mac</category></item>" +
                         "<item visible=\"4294967297\"><title>Wraps</title><category>Mac</category></item>"));
    CRssDataSource source;
    source.setDataSource (doc.get());

    // Of the seven items, the two Windows ones fail the category check, and visible values 0 and 2
    // hide two more. 4294967297 is 2^32 + 1, and the test expects it to count as 1, as it does
    // once cut to 32 bits. That leaves A, B and Wraps at indexes 0 to 2.
    ASSERT_EQ (source.getNumItems(), 3);
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 0), "A");
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 1), "B");
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 2), "Wraps");
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 3), "");
    // Indexes outside 0 to 2 read as empty, negative ones included.
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, -1), "");
}

TEST (RssDataSource, KeysSelectFieldsIgnoringCase)
{
    auto doc = xml (rss (item ("Corvina", "Mac")));
    CRssDataSource source;
    source.setDataSource (doc.get());

    struct Case
    {
        juce::String key;
        juce::String expected;
    };

    // With item ("Corvina", "Mac"), the title length of 7 gives version "1.7" and size "47". Keys
    // match in any letter case but must be whole: a key one letter short reads as empty, and so
    // does an empty key.
    const Case cases[] = {
        { DataSourceItemKeyTitle, "Corvina" },
        { DataSourceItemKeyDescription, "about Corvina" },
        { DataSourceItemKeyVersion, "1.7" },
        { DataSourceItemKeySize, "47" },
        { DataSourceItemKeyURL, "http://127.0.0.1/Corvina-Mac.dmg" },
        { "datasourceitemkeyurl", "http://127.0.0.1/Corvina-Mac.dmg" },
        { "DATASOURCEITEMKEYVERSION", "1.7" },
        { DataSourceItemKeyDate, "Mon, 01 Apr 2024" },
        { DataSourceItemKeySha256, juce::String::repeatedString ("c0", 32) },
        { "datasourceitemkeysha256", juce::String::repeatedString ("c0", 32) },
        { "DataSourceItemKeyTitl", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (source.getItemContentAt (c.key, 0), c.expected) << c.key;
}

TEST (RssDataSource, EmptyBeforeAFeedAndReplacedByTheNext)
{
    CRssDataSource source;
    // Before any feed is set, the source has no items and every read is empty.
    EXPECT_EQ (source.getNumItems(), 0);
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 0), "");

    auto first = xml (rss (item ("A", "Mac") + item ("B", "Mac")));
    source.setDataSource (first.get());
    ASSERT_EQ (source.getNumItems(), 2);

    auto second = xml ("<rss version=\"2.0\"/>");
    // A second feed replaces the first rather than adding to it. This one has no channel, so the
    // count drops to 0.
    source.setDataSource (second.get());
    EXPECT_EQ (source.getNumItems(), 0);
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 0), "");

    // A null document also leaves the source empty.
    source.setDataSource (nullptr);
    EXPECT_EQ (source.getNumItems(), 0);
}

namespace
{
    /** Feeds the streaming reader reads itself, and feeds it leaves to the framework's parser. */
    const juce::String streamedFeeds[] = {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + rss (item ("A", "Mac") + item ("B", "Windows")),
        // White space between elements is dropped, around text kept; CDATA is kept whole.
        rss ("<item>\n <title> <b>TESK</b> <!-- c --> Corvina </title>\n <category>mac</category>"
             "<ITEM><title>nested</title></ITEM><Category>Mac</Category></item>"),
        rss ("<item><title><![CDATA[ ]]><![CDATA[<x>]]> &amp; &#x41;&#66;</title><category>MAC</category>"
             "<Title>second</Title><pubDate>\r\nd\r</pubDate>"
             "<enclosure url=\"a&amp;b&#10;c\" length=\" 1 \" sha256=\" x&#10;\"/><enclosure url=\"second\" "
             "sha256=\"second\"/></item>"),
        rss ("<item visible=\"1\"><category>Mac</category><description>none</description>"
             "<description lang=\"ja\">&#x65e5;&#x672c;</description><description lang=\"en\"></description>"
             "<description lang=\"en\">late</description></item>"
             "<item visible=\" 01x\"><category>Mac</category></item><item "
             "visible=\"0\"><category>Mac</category></item>"),
        "<rss><title/><Channel>" + item ("first", "Mac") + "</Channel><channel>" + item ("second", "Mac") +
            "</channel></rss>",
        "<rss><other><channel>" + item ("A", "Mac") + "</channel></other></rss>",
        juce::String (juce::CharPointer_UTF8 (
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item>"
            "<title>caf\xc3\xa9</title><category>Mac</category></item></channel></rss>")),
    };

    // For each of these texts the streaming reader answers unusual, so fromText must still match
    // the parsed document. The empty and non-XML texts check that both paths agree when there is
    // no document at all.
    const juce::String parsedFeeds[] = {
        rss ("<item><title>a&nbsp;b &AMP; c</title><category>Mac</category></item>"), // unknown entities
        rss ("<item><category>Mac</category><enclosure url=\"a\nb\tc\"/></item>"),    // kept, not spaces
        rss ("<item><title>a<?pi x?></title><category>Mac</category></item>"),
        juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf")) + rss (item ("A", "Mac")),
        rss (item ("A", "Mac")) + "junk",
        "<rss><channel>" + item ("unclosed", "Mac"),
        "<rss><channel><item><title>x</b></title><category>Mac</category></item></channel></rss>",
        "<rss><channel>" + juce::String::repeatedString ("<a>", 200) +
            juce::String::repeatedString ("</a>", 200) + item ("deep", "Mac") + "</channel></rss>",
        "",
        "not xml",
    };

    void expectSameItems (const juce::String& text)
    {
        // Builds the same feed two ways: straight from the text through fromText, and through
        // BoundedParse::parseXML followed by setDataSource.
        const auto streamed = CRssDataSource::fromText (text);
        const auto document = BoundedParse::parseXML (text);
        // Both paths must refuse the same texts. Once both have refused, there is nothing further
        // to compare.
        ASSERT_EQ (streamed == nullptr, document == nullptr) << text;

        if (document == nullptr)
            return;

        CRssDataSource parsed;
        parsed.setDataSource (document.get());
        ASSERT_EQ (streamed->getNumItems(), parsed.getNumItems()) << text;

        // Compares every shown item under all seven keys. Any field read differently is reported
        // with its key, index and text.
        for (int n = 0; n < parsed.getNumItems(); ++n)
            for (const char* key : { DataSourceItemKeyTitle, DataSourceItemKeyDescription,
                                     DataSourceItemKeyVersion, DataSourceItemKeySize, DataSourceItemKeyURL,
                                     DataSourceItemKeyDate, DataSourceItemKeySha256 })
                EXPECT_EQ (streamed->getItemContentAt (key, n), parsed.getItemContentAt (key, n))
                    << key << " " << n << " of " << text;
    }
} // namespace

TEST (RssDataSource, FeedTextReadsAsItsParsedDocument)
{
    // Runs every feed under an English and a Japanese locale. The description field is picked by
    // the user's language, and one feed holds both "ja" and "en" descriptions.
    for (const char* language : { "en_US.UTF-8", "ja_JP.UTF-8" })
    {
        TestSupport::ScopedEnv all ("LC_ALL", ""), messages ("LC_MESSAGES", ""), lang ("LANG", language);

        for (const auto& text : streamedFeeds)
        {
            RssItemList items;
            // These are the texts the reader must read by itself, before the two paths are
            // compared.
            EXPECT_EQ (RssItemReader::read (text, items), RssItemReader::Outcome::read) << text;
            expectSameItems (text);
        }

        for (const auto& text : parsedFeeds)
        {
            RssItemList items;
            // Here the reader must answer unusual, yet fromText must still give the same items as
            // the parsed document.
            EXPECT_EQ (RssItemReader::read (text, items), RssItemReader::Outcome::unusual) << text;
            expectSameItems (text);
        }
    }

    // The first streamed feed holds one Mac item and one Windows item, so one item shows. Its URL
    // is the one item() built from "A" and "Mac".
    const auto text = CRssDataSource::fromText (streamedFeeds[0]);
    ASSERT_NE (text, nullptr);
    ASSERT_EQ (text->getNumItems(), 1);
    EXPECT_EQ (text->getItemContentAt (DataSourceItemKeyURL, 0), "http://127.0.0.1/A-Mac.dmg");
}

TEST (RssDataSource, FeedTextWithADocumentTypeOrBeyondTheSizeLimitIsRefused)
{
    // The first two texts declare a document type. One uses nested entities: c expands to 8 copies
    // of b, each 10 copies of a, for 80 in all. The other names an external system file. The third
    // adds maxReplyBytes spaces to a valid feed, so its length passes the limit.
    const juce::String laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"lol\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<rss><channel><item><title>&c;</title><category>Mac</category></item></channel></rss>";
    const juce::String texts[] = {
        laughs,
        "<!DOCTYPE rss SYSTEM \"file:///etc/passwd\">" + rss (item ("A", "Mac")),
        rss (item ("A", "Mac") + juce::String::repeatedString (" ", (int)BoundedParse::maxReplyBytes)),
    };

    for (const auto& text : texts)
    {
        RssItemList items;
        // Each text must be refused by the reader and must give no data source from fromText. Only
        // the first 60 characters are printed when a check fails.
        EXPECT_EQ (RssItemReader::read (text, items), RssItemReader::Outcome::refused)
            << text.substring (0, 60);
        EXPECT_EQ (CRssDataSource::fromText (text), nullptr) << text.substring (0, 60);
    }
}
