#include "CliJson.h"

namespace CliJson
{
    namespace
    {
        /** The text as a JSON string. Every character below U+0020, and U+007F, is written as
            \u00XX (the framework's writer turns U+0007 into "\a", which JSON does not know), and
            what lies beyond ASCII as UTF-16 escapes, so the output is plain ASCII whatever the names
            hold. What is no Unicode character (a lone surrogate, which the framework decodes from
            bytes such as ED A0 80, or a value beyond U+10FFFF) is written as U+FFFD: an escaped
            lone surrogate is refused by strict readers. */
        juce::String quoted (const juce::String& text)
        {
            juce::String out ("\"");
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                auto c = (juce::uint32)p.getAndAdvance();
                if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
                    c = 0xfffd;
                if (c == '"' || c == '\\')
                    out << '\\' << (char)c;
                else if (c >= 0x20 && c < 0x7f)
                    out << (char)c;
                else if (c > 0xffff)
                {
                    const auto v = c - 0x10000;
                    out << "\\u" << juce::String::toHexString ((int)(0xd800 + (v >> 10))).paddedLeft ('0', 4)
                        << "\\u"
                        << juce::String::toHexString ((int)(0xdc00 + (v & 0x3ff))).paddedLeft ('0', 4);
                }
                else
                    out << "\\u" << juce::String::toHexString ((int)c).paddedLeft ('0', 4);
            }
            return out << "\"";
        }

        /** The value as indented JSON: objects, arrays, texts, booleans, numbers and null. */
        void writeJSON (juce::String& out, const juce::var& value, int indent)
        {
            const auto newLine = "\n" + juce::String::repeatedString (" ", indent + 2);
            if (auto* object = value.getDynamicObject())
            {
                const auto& properties = object->getProperties();
                out << "{";
                for (int i = 0; i < properties.size(); ++i)
                {
                    out << (i > 0 ? "," : "") << newLine << quoted (properties.getName (i).toString())
                        << ": ";
                    writeJSON (out, properties.getValueAt (i), indent + 2);
                }
                out << (properties.isEmpty() ? "" : "\n" + juce::String::repeatedString (" ", indent)) << "}";
            }
            else if (auto* array = value.getArray())
            {
                out << "[";
                for (int i = 0; i < array->size(); ++i)
                {
                    out << (i > 0 ? "," : "") << newLine;
                    writeJSON (out, array->getReference (i), indent + 2);
                }
                out << (array->isEmpty() ? "" : "\n" + juce::String::repeatedString (" ", indent)) << "]";
            }
            else if (value.isBool())
                out << ((bool)value ? "true" : "false");
            else if (value.isInt() || value.isInt64())
                out << juce::String ((juce::int64)value);
            else if (value.isString())
                out << quoted (value.toString());
            else
                out << "null";
        }

    } // namespace

    juce::String format (const juce::var& value)
    {
        juce::String out;
        writeJSON (out, value, 0);
        return out;
    }
} // namespace CliJson
