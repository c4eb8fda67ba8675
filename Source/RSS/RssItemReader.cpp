#include "RssItemReader.h"

#include "BoundedParse.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace RssItemReader
{
    namespace
    {
        /** Compares an ASCII name with a lower-case one ignoring case, as the framework's
            XmlElement::hasTagName does for the names the feed uses. */
        bool isNamed (const char* name, const char* lowerCaseName) noexcept
        {
            for (;; ++name, ++lowerCaseName)
            {
                auto c = (unsigned char)*name;

                if (c >= 'A' && c <= 'Z')
                    c = (unsigned char)(c + ('a' - 'A'));

                if (c != (unsigned char)*lowerCaseName)
                    return false;

                if (c == 0)
                    return true;
            }
        }

        bool isAscii (const char* text) noexcept
        {
            for (; *text != 0; ++text)
                if ((unsigned char)*text >= 0x80)
                    return false;

            return true;
        }

        /** The value of the attribute named exactly so, or null. */
        const char* attribute (const char** attributes, const char* name) noexcept
        {
            for (auto** a = attributes; a[0] != nullptr; a += 2)
                if (std::strcmp (a[0], name) == 0)
                    return a[1];

            return nullptr;
        }

        juce::String textOf (const char* utf8)
        {
            return utf8 != nullptr ? juce::String (juce::CharPointer_UTF8 (utf8)) : juce::String();
        }

        /** True when the text holds a character the framework's reader counts as not white space:
            it drops a block of text between elements that holds none. */
        bool containsNonWhitespace (const std::string& utf8) noexcept
        {
            juce::CharPointer_UTF8 p (utf8.c_str());

            while (const auto c = p.getAndAdvance())
                if (! juce::CharacterFunctions::isWhitespace (c))
                    return true;

            return false;
        }

        /** One pass over a feed's text; the parser's callbacks come back to its members. */
        class Pass
        {
        public:
            Pass (const juce::String& text, RssItemList& itemsToFill)
                : data (text.toRawUTF8())
                , size (text.getNumBytesAsUTF8())
                , items (itemsToFill)
            {
            }

            Outcome run()
            {
                // The same limit as every other reply; the framework's reader is never reached.
                if (size > BoundedParse::maxReplyBytes)
                    return Outcome::refused;

                // A byte order mark: expat steps over it, the framework's reader does not.
                if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
                    return Outcome::unusual;

                // The text is UTF-8 whatever its declaration says, as it is for the framework's reader.
                const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> owner (
                    XML_ParserCreate ("UTF-8"), &XML_ParserFree);

                if (owner == nullptr)
                    return Outcome::unusual;

                parser = owner.get();
                XML_SetUserData (parser, this);
                XML_SetElementHandler (parser, &Pass::onStart, &Pass::onEnd);
                XML_SetCharacterDataHandler (parser, &Pass::onText);
                XML_SetCdataSectionHandler (parser, &Pass::onCDataStart, &Pass::onCDataEnd);
                XML_SetProcessingInstructionHandler (parser, &Pass::onInstruction);

                // No document type is read: its entities could expand without bound, and an
                // internal entity would be expanded by expat but kept as its name by the
                // framework's reader. The text is refused as BoundedParse refuses it.
                XML_SetStartDoctypeDeclHandler (parser, &Pass::onDocumentType);
                XML_SetEntityDeclHandler (parser, &Pass::onEntityDeclaration);
                XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

                // In pieces: expat copies what it is given into its own buffer, and a piece of the
                // text stays in the processor's cache while it is read, the whole text would not.
                auto status = XML_STATUS_OK;

                for (size_t done = 0; status == XML_STATUS_OK;)
                {
                    const auto piece = std::min (pieceBytes, size - done);
                    auto* buffer = XML_GetBuffer (parser, (int)piece);

                    if (buffer == nullptr)
                        return Outcome::unusual;

                    std::memcpy (buffer, data + done, piece);
                    done += piece;
                    status = XML_ParseBuffer (parser, (int)piece, done == size ? XML_TRUE : XML_FALSE);

                    if (done == size)
                        break;
                }

                if (refused)
                    return Outcome::refused;

                return status == XML_STATUS_OK && ! unusual ? Outcome::read : Outcome::unusual;
            }

        private:
            enum class Field
            {
                none,
                title,
                category,
                date,
                description
            };

            enum class Channel
            {
                before,
                inside,
                after
            };

            static constexpr size_t pieceBytes = 64 * 1024;

            const char* const data;
            const size_t size;
            RssItemList& items;
            XML_Parser parser = nullptr;
            bool refused = false, unusual = false;

            int depth = 0; // of the innermost open element; the root is 1
            Channel channel = Channel::before;

            bool inItem = false, itemVisible = true;
            bool seenTitle = false, seenCategory = false, seenDate = false, seenEnclosure = false;
            bool isMac = false;

            Field field = Field::none; // the item's child whose text is being collected
            std::string descriptionLanguage;
            std::string fieldText, block;
            bool blockIsCData = false;

            static Pass& of (void* userData) { return *static_cast<Pass*> (userData); }

            void stop (bool refuse)
            {
                (refuse ? refused : unusual) = true;
                XML_StopParser (parser, XML_FALSE);
            }

            /** Ends a block of text where the framework's reader ends one: at a tag or a CDATA
                section's edge. A CDATA section is kept whole; other blocks only when they hold
                more than white space. */
            void endBlock()
            {
                if (! block.empty())
                {
                    if (blockIsCData || containsNonWhitespace (block))
                        fieldText += block;

                    block.clear();
                }
            }

            /** True when a line break or tab stands inside a quoted value of the current start
                tag: expat turns it into a space, the framework's reader keeps it. */
            bool tagHasBreakInValue() const
            {
                const auto start = XML_GetCurrentByteIndex (parser);
                const auto count = XML_GetCurrentByteCount (parser);

                if (start < 0 || count <= 0 || (size_t)start + (size_t)count > size)
                    return true;

                char quote = 0;

                for (auto* p = data + start; p != data + start + count; ++p)
                {
                    if (quote != 0)
                    {
                        if (*p == quote)
                            quote = 0;
                        else if (*p == '\t' || *p == '\n' || *p == '\r')
                            return true;
                    }
                    else if (*p == '"' || *p == '\'')
                    {
                        quote = *p;
                    }
                }

                return false;
            }

            void setFromAttribute (RssItemList::Field f, const char** attributes, const char* name)
            {
                if (const auto* value = attribute (attributes, name))
                    items.set (f, value, std::strlen (value));
            }

            void collect (Field f)
            {
                field = f;
                fieldText.clear();
            }

            void startElement (const char* name, const char** attributes)
            {
                endBlock();

                // Deeper nesting, and names the two readers split differently, are left to the
                // framework's reader behind its limits.
                if (++depth > BoundedParse::maxNestingDepth || ! isAscii (name))
                    return stop (false);

                for (auto** a = attributes; a[0] != nullptr; a += 2)
                    if (! isAscii (a[0]))
                        return stop (false);

                if (depth == 2 && channel == Channel::before && isNamed (name, "channel"))
                {
                    channel = Channel::inside;
                }
                else if (depth == 3 && channel == Channel::inside && isNamed (name, "item"))
                {
                    if (attributes[0] != nullptr && tagHasBreakInValue())
                        return stop (false);

                    inItem = true;
                    items.startItem();
                    seenTitle = seenCategory = seenDate = seenEnclosure = isMac = false;
                    const auto* visible = attribute (attributes, "visible");
                    itemVisible = visible == nullptr || BoundedParse::intValue (textOf (visible)) == 1;
                }
                else if (depth == 4 && inItem)
                {
                    // The first child of each name counts, and every description with a language.
                    if (! seenTitle && isNamed (name, "title"))
                    {
                        seenTitle = true;
                        collect (Field::title);
                    }
                    else if (! seenCategory && isNamed (name, "category"))
                    {
                        seenCategory = true;
                        collect (Field::category);
                    }
                    else if (! seenDate && isNamed (name, "pubdate"))
                    {
                        seenDate = true;
                        collect (Field::date);
                    }
                    else if (isNamed (name, "description"))
                    {
                        if (const auto* language = attribute (attributes, "lang"))
                        {
                            if (tagHasBreakInValue())
                                return stop (false);

                            descriptionLanguage = language;
                            collect (Field::description);
                        }
                    }
                    else if (! seenEnclosure && isNamed (name, "enclosure"))
                    {
                        seenEnclosure = true;

                        if (attributes[0] != nullptr && tagHasBreakInValue())
                            return stop (false);

                        setFromAttribute (RssItemList::url, attributes, "url");
                        setFromAttribute (RssItemList::version, attributes, "sparkle:version");
                        setFromAttribute (RssItemList::length, attributes, "length");
                        setFromAttribute (RssItemList::sha256, attributes, "sha256");
                    }
                }
            }

            void endElement()
            {
                endBlock();

                if (depth == 4 && field != Field::none)
                    endField();
                else if (depth == 3 && inItem)
                    endItem();
                else if (depth == 2 && channel == Channel::inside)
                    channel = Channel::after;

                --depth;
            }

            void endField()
            {
                switch (field)
                {
                    case Field::title:
                        items.set (RssItemList::title, fieldText.data(), fieldText.size());
                        break;
                    case Field::category:
                        // As juce::String::equalsIgnoreCase compares.
                        isMac = juce::CharPointer_UTF8 (fieldText.c_str())
                                    .compareIgnoreCase (juce::CharPointer_ASCII ("Mac")) == 0;
                        break;
                    case Field::date:
                        items.set (RssItemList::date, fieldText.data(), fieldText.size());
                        break;
                    case Field::description:
                        items.addDescription (descriptionLanguage.data(), descriptionLanguage.size(),
                                              fieldText.data(), fieldText.size());
                        break;
                    case Field::none:
                        break;
                }

                field = Field::none;
            }

            void endItem()
            {
                inItem = false;

                if (! (isMac && itemVisible))
                    items.dropLastItem();
            }

            static void XMLCALL onStart (void* self, const XML_Char* name, const XML_Char** attributes)
            {
                of (self).startElement (name, attributes);
            }

            static void XMLCALL onEnd (void* self, const XML_Char*) { of (self).endElement(); }

            static void XMLCALL onText (void* self, const XML_Char* text, int length)
            {
                auto& pass = of (self);

                if (pass.field != Field::none)
                    pass.block.append (text, (size_t)length);
            }

            static void XMLCALL onCDataStart (void* self)
            {
                auto& pass = of (self);
                pass.endBlock();
                pass.blockIsCData = true;
            }

            static void XMLCALL onCDataEnd (void* self)
            {
                auto& pass = of (self);
                pass.endBlock();
                pass.blockIsCData = false;
            }

            static void XMLCALL onInstruction (void* self, const XML_Char*, const XML_Char*)
            {
                // Inside an element the framework's reader ends a block of text at one and loops on
                // text after it (BoundedParse refuses such a text): left to that reader.
                auto& pass = of (self);

                if (pass.depth > 0)
                    pass.stop (false);
            }

            static void XMLCALL onDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                                int)
            {
                of (self).stop (true);
            }

            static void XMLCALL onEntityDeclaration (void* self, const XML_Char*, int, const XML_Char*, int,
                                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                                     const XML_Char*)
            {
                of (self).stop (true);
            }
        };
    } // namespace

    Outcome read (const juce::String& text, RssItemList& items)
    {
        items.clear();
        return Pass (text, items).run();
    }
} // namespace RssItemReader
