#include "MachineSettings.h"

#include <cstdlib>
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
    const auto lines = juce::StringArray::fromLines (text);

    for (int i = 0; i < lines.size(); ++i)
    {
        auto fail = [&] (const juce::String& why)
        {
            errorMessage = fileName + ", line " + juce::String (i + 1) + ": " + why;
            return false;
        };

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

    const auto file = settingsFile();
    if (! file.exists())
        return true;

    juce::FileInputStream in (file);
    if (file.isDirectory() || in.failedToOpen())
    {
        errorMessage =
            "The settings file " + file.getFullPathName() + " cannot be read: " +
            (file.isDirectory() ? juce::String ("it is a folder") : in.getStatus().getErrorMessage()) + ".";
        return false;
    }

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (! parse (in.readEntireStreamAsString(), file.getFullPathName(), home, result, errorMessage))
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
