#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The computer's own settings, which an administrator writes for every user of the machine in
    /etc/sandolo/sandolo.conf (or the file named by the environment variable SANDOLO_CONF).
    Read by the hub and by sandolo-cli at start, before anything else is set up.

    The file holds lines "key = value"; blank lines and lines starting with "#" are skipped:
    @code
    download-folder = ~/Installers       # an absolute path, or one under the user's home
    deployment-file = /etc/sandolo/deployment.xml
    https-proxy = http://proxy.example:3128
    allow-sign-out = no                  # yes or no
    @endcode
    A missing file leaves every setting at its default (the hub's usual behaviour). Any line
    that is not understood (no "=", an unknown or repeated key, a value of the wrong kind, a byte
    that is not text such as a NUL) makes
    the whole file an error naming the file and the line: a setting is never dropped silently.

    Which one wins: the download folder and the deployment file replace the hub's own defaults;
    a proxy the user's environment names (https_proxy or HTTPS_PROXY) wins over the machine's;
    whether users may sign out is the machine's alone.
*/
class MachineSettings
{
public:
    juce::File downloadFolder; ///< the download folder itself; a null file for the default
    juce::File deploymentFile; ///< the deployment settings file; a null file for the bundle's
    juce::String httpsProxy;   ///< the proxy of https requests; empty for none
    bool allowSignOut = true;  ///< false: the hub and sandolo-cli keep the session

    /** The machine's settings file: SANDOLO_CONF when set, else /etc/sandolo/sandolo.conf.
        Any thread. */
    static juce::File settingsFile();

    /** Reads settings text; `fileName` is what an error names. On failure returns false and
        sets errorMessage ("<file>, line <n>: ..."). `home` stands for a leading "~/". Any thread. */
    static bool parse (const juce::String& text, const juce::String& fileName, const juce::File& home,
                       MachineSettings& result, juce::String& errorMessage);

    /** Reads the settings file's bytes: a byte that is not text (a NUL, one that is not part of
        well-formed UTF-8) is an error naming its line, as is a line holding a control character
        other than a tab; otherwise as parse above. Any thread. */
    static bool parseBytes (const std::string& bytes, const juce::String& fileName, const juce::File& home,
                            MachineSettings& result, juce::String& errorMessage);

    /** Reads settingsFile() into `result` (the defaults when the file is missing). On failure
        returns false with a message naming the file (and the line). Any thread. */
    static bool read (MachineSettings& result, juce::String& errorMessage);

    /** Loads settingsFile() into the shared settings and applies the proxy to this process's
        environment (see applyProxy). A missing file is no error. Call once at start on the
        main thread; returns false with a message when the file cannot be read or is malformed. */
    static bool load (juce::String& errorMessage);

    /** The shared settings: loaded on first use when load() was not called (a malformed file
        then leaves the defaults; the programs' entry points call load() and stop on it).
        Any thread. */
    static const MachineSettings& get();

    /** Replaces the shared settings (tests). */
    static void set (const MachineSettings& settings);

    /** Puts httpsProxy into the environment as https_proxy, which the transfers honour, unless
        the user's environment already names a proxy. Main thread, before other threads start. */
    void applyProxy() const;
};
