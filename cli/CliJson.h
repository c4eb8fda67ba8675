#pragma once

#include <juce_core/juce_core.h>

/** sandolo-cli's JSON writer: objects, arrays, texts, booleans, integers and null, indented, as
    plain ASCII that every strict JSON reader accepts. Plain text work; any thread. */
namespace CliJson
{
    /** The value as an indented JSON document (no final line end). */
    juce::String format (const juce::var& value);
} // namespace CliJson
