#include "CliHistory.h"

#include "ProductOperation.h"
#include "ZylHubDatabase.h"

namespace CliHistory
{
    namespace
    {
        /** A character the history wrote as \\uXXXX (a line break or control inside a quoted
            value): p is at the 'u'. False, and p unmoved, when four hex digits do not follow or
            they name a zero, which no text holds. */
        bool decodeEscape (juce::String::CharPointerType& p, juce::String& value)
        {
            auto q = p + 1;
            int code = 0;
            for (int i = 0; i < 4; ++i, ++q)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue (*q);
                if (digit < 0)
                    return false;
                code = code * 16 + digit;
            }
            if (code == 0)
                return false;
            value += juce::String::charToString ((juce::juce_wchar)code);
            p = q;
            return true;
        }

        /** The fields of a line after its time: key=value pairs, values maybe quoted. */
        juce::StringPairArray fieldsOf (juce::String::CharPointerType p)
        {
            juce::StringPairArray fields;
            for (;;)
            {
                while (*p == ' ')
                    ++p;
                if (p.isEmpty())
                    break;

                juce::String key;
                while (! p.isEmpty() && *p != '=' && *p != ' ')
                    key += p.getAndAdvance();
                if (*p != '=')
                    break;
                ++p;

                juce::String value;
                if (*p == '"')
                {
                    ++p;
                    while (! p.isEmpty() && *p != '"')
                    {
                        if (*p == '\\' && ! (p + 1).isEmpty())
                        {
                            ++p;
                            if (*p == 'u' && decodeEscape (p, value))
                                continue;
                        }
                        value += p.getAndAdvance();
                    }
                    if (*p == '"')
                        ++p;
                }
                else
                {
                    while (! p.isEmpty() && *p != ' ')
                        value += p.getAndAdvance();
                    if (value == "-")
                        value = {};
                }
                fields.set (key, value);
            }
            return fields;
        }

        juce::var textOrNull (const juce::String& text)
        {
            return text.isEmpty() ? juce::var() : juce::var (text);
        }
    } // namespace

    bool parse (const juce::String& line, Entry& entry)
    {
        const auto stamp = line.upToFirstOccurrenceOf (" ", false, false);
        const auto time = juce::Time::fromISO8601 (stamp);
        if (stamp.length() < 19 || time.toMilliseconds() == 0)
            return false;

        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
        auto fields = fieldsOf (rest.getCharPointer());
        if (! fields.containsKey ("product") || ! fields.containsKey ("result"))
            return false;

        entry.time = time;
        entry.line = line;
        entry.user = fields["user"];
        entry.program = fields["program"];
        entry.product = fields["product"];
        entry.versionBefore = fields["before"];
        entry.versionAfter = fields["after"];
        entry.result = fields["result"];
        entry.reason = fields["reason"];
        return true;
    }

    juce::var toJSON (const Entry& entry)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("time", entry.time.toISO8601 (true));
        object->setProperty ("user", textOrNull (entry.user));
        object->setProperty ("program", textOrNull (entry.program));
        // Records name products as the hub shows them (older ones by installer identifier): the
        // document gives the identifier of the product, or the recorded text for an unknown one.
        const auto name = ProductOperation::productNameFor (entry.product);
        auto id = entry.product;
        for (const auto& row : ZylHubDatabase::QmVsts())
            if (juce::String::fromUTF8 (row.name.c_str()) == name)
                id = juce::String::fromUTF8 (row.installerId.c_str());
        object->setProperty ("id", id);
        object->setProperty ("result", entry.result);
        object->setProperty ("versionBefore", textOrNull (entry.versionBefore));
        object->setProperty ("versionAfter", textOrNull (entry.versionAfter));
        if (entry.reason.isNotEmpty())
            object->setProperty ("reason", entry.reason);
        return juce::var (object);
    }
} // namespace CliHistory
