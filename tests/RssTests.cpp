#include <gtest/gtest.h>

#include "TestSupport.h"

#include "CRssDataSource.h"
#include "CVSURssParser.h"

namespace
{
    std::unique_ptr<juce::XmlElement> xml (const juce::String& text)
    {
        auto element = juce::parseXML (text);
        EXPECT_NE (element, nullptr) << text;
        return element;
    }

    /** An item with the given title and category, and an enclosure naming both. */
    juce::String item (const juce::String& title, const juce::String& category)
    {
        return "<item><title>" + title + "</title><category>" + category + "</category>" +
               "<pubDate>Mon, 01 Apr 2024</pubDate><description lang=\"en\">about " + title +
               "</description>" + "<enclosure url=\"http://127.0.0.1/" + title + "-" + category +
               ".dmg\" sparkle:version=\"1." + juce::String (title.length()) + "\" length=\"4" +
               juce::String (title.length()) + "\"/></item>";
    }

    juce::String rss (const juce::String& items)
    {
        return "<rss version=\"2.0\"><channel><title>feed</title>" + items + "</channel></rss>";
    }
} // namespace

TEST (RssParser, ReadsEveryFieldOfAnItem)
{
    auto doc = xml (
        rss ("<item><title>TESK <b>Corvina</b></title><description>Plain</description>"
             "<category>Mac</category><pubDate>Tue, 02 Apr 2024</pubDate>"
             "<enclosure url=\"http://127.0.0.1/c.dmg\" sparkle:version=\"1.2.0\" length=\"123\"/></item>"));
    CRssParser parser (doc.get());

    ASSERT_EQ (parser.numItems(), 1);
    EXPECT_EQ (parser.itemTitleAt (0), "TESK Corvina"); // all text inside, nested elements included
    EXPECT_EQ (parser.itemDescriptionAt (0), "Plain");
    EXPECT_EQ (parser.itemCategoryAt (0), "Mac");
    EXPECT_EQ (parser.itemPubDateAt (0), "Tue, 02 Apr 2024");
    EXPECT_EQ (parser.itemEnclosureUrlAt (0), "http://127.0.0.1/c.dmg");
    EXPECT_EQ (parser.itemEnclosureVersionAt (0), "1.2.0");
    EXPECT_EQ (parser.itemEnclosureLengthAt (0), "123");
}

TEST (RssParser, MissingPartsReadAsEmpty)
{
    struct Case
    {
        const char* name;
        juce::String document;
        int items;
    };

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
    EXPECT_EQ (parser.getVisibleItemIndexes(), juce::Array<int> ({ 0, 2 }));

    parser.setItemVisibleAt (0, false);
    parser.setItemVisibleAt (1, true);
    EXPECT_EQ (parser.getVisibleItemIndexes(), juce::Array<int> ({ 1, 2 }));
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

    ASSERT_EQ (source.getNumItems(), 3);
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 0), "A");
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 1), "B");
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 2), "Wraps");
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 3), "");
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

    const Case cases[] = {
        { DataSourceItemKeyTitle, "Corvina" },
        { DataSourceItemKeyDescription, "about Corvina" },
        { DataSourceItemKeyVersion, "1.7" },
        { DataSourceItemKeySize, "47" },
        { DataSourceItemKeyURL, "http://127.0.0.1/Corvina-Mac.dmg" },
        { "datasourceitemkeyurl", "http://127.0.0.1/Corvina-Mac.dmg" },
        { "DATASOURCEITEMKEYVERSION", "1.7" },
        { DataSourceItemKeyDate, "Mon, 01 Apr 2024" },
        { "DataSourceItemKeyTitl", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (source.getItemContentAt (c.key, 0), c.expected) << c.key;
}

TEST (RssDataSource, EmptyBeforeAFeedAndReplacedByTheNext)
{
    CRssDataSource source;
    EXPECT_EQ (source.getNumItems(), 0);
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 0), "");

    auto first = xml (rss (item ("A", "Mac") + item ("B", "Mac")));
    source.setDataSource (first.get());
    ASSERT_EQ (source.getNumItems(), 2);

    auto second = xml ("<rss version=\"2.0\"/>");
    source.setDataSource (second.get());
    EXPECT_EQ (source.getNumItems(), 0);
    EXPECT_EQ (source.getItemContentAt (DataSourceItemKeyTitle, 0), "");

    source.setDataSource (nullptr);
    EXPECT_EQ (source.getNumItems(), 0);
}
