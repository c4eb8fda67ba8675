#include "MachineSettings.h"

#include "BoundedParse.h"
#include "RegularFileReader.h"

#include <cstdlib>
#include <string>
#include <mutex>

namespace
{
    std::mutex settingsMutex;
    MachineSettings sharedSettings;
    bool settingsLoaded = false;

    const char* const defaultPath = "/etc/sandolo/sandolo.conf";

    /** "yes" or "no", in any letter case, as a bool; false when it is neither. Nothing else
        ("true", "off", "0") is taken: the file says what it documents. */
    bool readSwitch (const juce::String& value, bool& result)
    {
        const auto lower = value.toLowerCase();
        if (lower == "yes")
            result = true;
        else if (lower == "no")
            result = false;
        else
            return false;
        return true;
    }

    /** The largest settings file read: a few lines are expected. */
    constexpr juce::int64 maxFileBytes = 256 * 1024;

    /** True for a character no settings line holds: a control character other than a tab. */
    bool isControl (juce::juce_wchar c)
    {
        return (c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
    }

    /** An absolute path, or one under the home folder written "~/..."; a null file otherwise. */
    juce::File readPath (const juce::String& value, const juce::File& home)
    {
        if (value.startsWith ("~/"))
            return home.getChildFile (value.substring (2));
        if (juce::File::isAbsolutePath (value) && value.startsWithChar ('/'))
            return juce::File (value);
        return {};
    }
} // namespace

juce::File MachineSettings::settingsFile()
{
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("SANDOLO_CONF", {});
    return juce::File (
        chosen.isNotEmpty() && juce::File::isAbsolutePath (chosen) ? chosen : juce::String (defaultPath));
}

bool MachineSettings::parse (const juce::String& text, const juce::String& fileName, const juce::File& home,
                             MachineSettings& result, juce::String& errorMessage)
{
    MachineSettings s;
    juce::StringArray seen;
    // Lines end at a line feed, each maybe with one carriage return before it (a file written on
    // Windows); a carriage return anywhere else is a control character like any other, which
    // some readers take as the end of a line and others not.
    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    for (auto& l : lines)
        if (l.endsWithChar ('\r'))
            l = l.dropLastCharacters (1);

    for (int i = 0; i < lines.size(); ++i)
    {
        auto fail = [&] (const juce::String& why)
        {
            errorMessage = fileName + ", line " + juce::String (i + 1) + ": " + why;
            return false;
        };

        // A line holding a character that is no text (a NUL, a control) is not a setting nor a
        // comment: it would hide what follows it in some readers and not in others.
        for (auto c : lines[i])
            if (isControl (c))
                return fail ("it holds a character that is not text (U+" +
                             juce::String::toHexString ((int)c).paddedLeft ('0', 4).toUpperCase() + ")");

        const auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        if (! line.containsChar ('='))
            return fail ("\"" + line + "\" is not of the form \"key = value\"");

        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        // A "#" after white space starts a comment; inside a value (a proxy's password) it stays.
        auto value = line.fromFirstOccurrenceOf ("=", false, false);
        for (const auto* mark : { " #", "\t#" })
            value = value.upToFirstOccurrenceOf (mark, false, false);
        value = value.trim();

        if (seen.contains (key))
            return fail ("\"" + key + "\" is set a second time");
        seen.add (key);

        if (value.isEmpty())
            return fail ("\"" + key + "\" has no value");

        if (key == "download-folder" || key == "deployment-file")
        {
            const auto path = readPath (value, home);
            if (path == juce::File())
                return fail ("the " + key + " \"" + value +
                             "\" is not an absolute path or one starting with \"~/\"");
            (key == "download-folder" ? s.downloadFolder : s.deploymentFile) = path;
        }
        else if (key == "https-proxy")
        {
            const auto lower = value.toLowerCase();
            if (! (lower.startsWith ("http://") || lower.startsWith ("https://")) ||
                value.containsAnyOf (" \t") || value.fromFirstOccurrenceOf ("://", false, false).isEmpty())
                return fail ("the https-proxy \"" + value + "\" is not an http:// or https:// address");
            s.httpsProxy = value;
        }
        else if (key == "allow-sign-out")
        {
            if (! readSwitch (value, s.allowSignOut))
                return fail ("allow-sign-out is \"" + value + "\", not yes or no");
        }
        else
            return fail ("unknown setting \"" + key +
                         "\" (known: download-folder, deployment-file, https-proxy, allow-sign-out)");
    }

    result = s;
    return true;
}

bool MachineSettings::parseBytes (const std::string& bytes, const juce::String& fileName,
                                  const juce::File& home, MachineSettings& result, juce::String& errorMessage)
{
    // Bytes that are not text (a NUL, a sequence that is not UTF-8) make their line malformed,
    // before anything reads the text: a NUL would otherwise end the text early and hide every
    // line after it.
    int line = 1;
    for (size_t i = 0; i < bytes.size();)
    {
        const auto length = BoundedParse::utf8SequenceLength (bytes.data() + i, bytes.size() - i);
        if (length == 0)
        {
            errorMessage = fileName + ", line " + juce::String (line) +
                           ": it holds a byte that is not text (0x" +
                           juce::String::toHexString ((int)(unsigned char)bytes[i]).paddedLeft ('0', 2) + ")";
            return false;
        }
        line += bytes[i] == '\n' ? 1 : 0;
        i += length;
    }
    return parse (juce::String::fromUTF8 (bytes.data(), (int)bytes.size()), fileName, home, result,
                  errorMessage);
}

bool MachineSettings::read (MachineSettings& result, juce::String& errorMessage)
{
    result = MachineSettings();

    // A relative SANDOLO_CONF would name a different file in every folder the program starts in:
    // refused, never ignored in favour of the default file.
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("SANDOLO_CONF", {});
    if (chosen.isNotEmpty() && ! (juce::File::isAbsolutePath (chosen) && chosen.startsWithChar ('/')))
    {
        errorMessage = "SANDOLO_CONF is \"" + chosen + "\": it must be an absolute path.";
        return false;
    }

    // A named pipe or a device as the settings file is refused at once: every command and the
    // hub read this file first, and would otherwise wait for a writer or read for ever.
    const auto file = settingsFile();
    std::string bytes;
    juce::String problem;
    const auto outcome = RegularFileReader::read (file, (size_t)maxFileBytes, true, bytes, problem);
    if (outcome == RegularFileReader::Outcome::missing)
        return true;
    if (outcome != RegularFileReader::Outcome::read)
    {
        errorMessage = "The settings file " + file.getFullPathName() + " cannot be read: " + problem + ".";
        return false;
    }

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (! parseBytes (bytes, file.getFullPathName(), home, result, errorMessage))
    {
        errorMessage = "The settings file " + errorMessage;
        return false;
    }
    return true;
}

bool MachineSettings::load (juce::String& errorMessage)
{
    MachineSettings loaded;
    if (! read (loaded, errorMessage))
        return false;

    set (loaded);
    loaded.applyProxy();
    return true;
}

const MachineSettings& MachineSettings::get()
{
    {
        const std::lock_guard<std::mutex> lock (settingsMutex);
        if (settingsLoaded)
            return sharedSettings;
    }

    MachineSettings loaded;
    juce::String ignored;
    if (! read (loaded, ignored))
        loaded = MachineSettings();
    set (loaded);
    return sharedSettings;
}

void MachineSettings::set (const MachineSettings& settings)
{
    const std::lock_guard<std::mutex> lock (settingsMutex);
    sharedSettings = settings;
    settingsLoaded = true;
}

void MachineSettings::applyProxy() const
{
    if (httpsProxy.isEmpty())
        return;

    for (const auto* name : { "https_proxy", "HTTPS_PROXY" })
        if (juce::SystemStats::getEnvironmentVariable (name, {}).isNotEmpty())
            return;

    setenv ("https_proxy", httpsProxy.toRawUTF8(), 1);
}
