// The machine's settings file: what it may hold, and that nothing in it is ever dropped silently.

#include "MachineSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST (MachineSettings, ReadsEverySettingWithCommentsAndTheHomeShorthand)
{
    const juce::File home ("/home/dana");
    MachineSettings settings;
    juce::String error;
    ASSERT_TRUE (MachineSettings::parse ("# for the studio\n\n  download-folder = ~/Installers  # comment\n"
                                         "deployment-file=/etc/sandolo/deployment.xml\r\n"
                                         "https-proxy = http://user:p#ss@proxy.example:3128\n"
                                         "allow-sign-out = No\n",
                                         "/etc/sandolo/sandolo.conf", home, settings, error))
        << error;
    EXPECT_EQ (settings.downloadFolder, juce::File ("/home/dana/Installers"));
    EXPECT_EQ (settings.deploymentFile, juce::File ("/etc/sandolo/deployment.xml"));
    EXPECT_EQ (settings.httpsProxy, "http://user:p#ss@proxy.example:3128");
    EXPECT_FALSE (settings.allowSignOut);

    // Nothing set, or only comments: every default.
    MachineSettings defaults;
    ASSERT_TRUE (MachineSettings::parse ("#allow-sign-out = no\n", "f", home, defaults, error));
    EXPECT_EQ (defaults.downloadFolder, juce::File());
    EXPECT_EQ (defaults.deploymentFile, juce::File());
    EXPECT_TRUE (defaults.httpsProxy.isEmpty());
    EXPECT_TRUE (defaults.allowSignOut);
}

TEST (MachineSettings, AnyLineNotUnderstoodIsAnErrorNamingTheFileAndLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        { "# ok\ndownload-folder /srv\n",
          "/etc/s.conf, line 2: \"download-folder /srv\" is not of the form" },
        { "download-foldr = /srv\n", "/etc/s.conf, line 1: unknown setting \"download-foldr\"" },
        { "allow-sign-out = maybe\n", "/etc/s.conf, line 1: allow-sign-out is \"maybe\", not yes or no" },
        { "allow-sign-out = false\n", "/etc/s.conf, line 1: allow-sign-out is \"false\", not yes or no" },
        { "allow-sign-out = 0\n", "/etc/s.conf, line 1: allow-sign-out is \"0\", not yes or no" },
        { "allow-sign-out = off\n", "/etc/s.conf, line 1: allow-sign-out is \"off\", not yes or no" },
        { "allow-sign-out = yes\nallow-sign-out = no\n",
          "/etc/s.conf, line 2: \"allow-sign-out\" is set a second time" },
        { "https-proxy =\n", "/etc/s.conf, line 1: \"https-proxy\" has no value" },
        { "https-proxy = proxy.example:3128\n",
          "/etc/s.conf, line 1: the https-proxy \"proxy.example:3128\" is not" },
        { "\n\ndeployment-file = deployment.xml\n",
          "/etc/s.conf, line 3: the deployment-file \"deployment.xml\" is not an absolute path" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        MachineSettings settings;
        settings.allowSignOut = true;
        juce::String error;
        EXPECT_FALSE (
            MachineSettings::parse (c.text, "/etc/s.conf", juce::File ("/home/dana"), settings, error));
        EXPECT_TRUE (error.startsWith (c.error)) << error;
    }
}

TEST (MachineSettings, AMissingFileIsTheDefaultsAndTheUsersOwnProxyWins)
{
    TestSupport::TemporaryDir dir;
    TestSupport::ScopedEnv conf ("SANDOLO_CONF", (dir / "sandolo.conf").getFullPathName());
    MachineSettings settings;
    juce::String error;
    EXPECT_TRUE (MachineSettings::read (settings, error)) << error;
    EXPECT_TRUE (settings.allowSignOut);

    (dir / "sandolo.conf").replaceWithText ("allow-sign-out = no\nbogus\n");
    EXPECT_FALSE (MachineSettings::read (settings, error));
    EXPECT_EQ (error, "The settings file " + (dir / "sandolo.conf").getFullPathName() +
                          ", line 2: \"bogus\" is not of the form \"key = value\"");

    // A byte that is not text makes its line malformed, however the rest reads: a NUL must not
    // hide the line after it.
    struct BytesCase
    {
        std::string bytes;
        juce::String error;
    };
    const BytesCase malformed[] = {
        { std::string ("# x\0\nallow-sign-out = no\n", 25),
          ", line 1: it holds a byte that is not text (0x00)" },
        { std::string ("allow-sign-out = no\0\n", 21), ", line 1: it holds a byte that is not text (0x00)" },
        { "\n\nallow-sign-out = n\xf6\n", ", line 3: it holds a byte that is not text (0xf6)" },
        { "allow-sign-out = no\n\xc0\x80\n", ", line 2: it holds a byte that is not text (0xc0)" },
        { "allow-sign-out = no\x1b[2K\n", ", line 1: it holds a character that is not text (U+001B)" },
        { "# a\xc2\x85"
          "b\nallow-sign-out = no\n",
          ", line 1: it holds a character that is not text (U+0085)" },
        // A carriage return is a line break only before a line feed: elsewhere some readers break
        // the line there and others not, so a value could be read as a comment.
        { "download-folder = /x/evil\r# the default\n",
          ", line 1: it holds a character that is not text (U+000D)" },
        { "allow-sign-out = yes\rbogus = 1\n", ", line 1: it holds a character that is not text (U+000D)" },
        { "allow-sign-out = no\r\r\n", ", line 1: it holds a character that is not text (U+000D)" },
    };
    for (const auto& c : malformed)
    {
        ASSERT_TRUE ((dir / "sandolo.conf").replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE (MachineSettings::read (settings, error));
        EXPECT_EQ (error, "The settings file " + (dir / "sandolo.conf").getFullPathName() + c.error);
    }
    const std::string windows = "allow-sign-out = no\r\n";
    ASSERT_TRUE ((dir / "sandolo.conf").replaceWithData (windows.data(), windows.size()));
    EXPECT_TRUE (MachineSettings::read (settings, error)) << error;
    EXPECT_FALSE (settings.allowSignOut);
    // What is not a regular file is refused at once: a named pipe would wait for a writer, a
    // device could be read for ever.
    const auto fifo = dir / "fifo.conf";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const std::string large (300 * 1024, '#');
    ASSERT_TRUE ((dir / "large.conf").replaceWithData (large.data(), large.size()));
    const std::pair<juce::File, juce::String> unreadable[] = {
        { fifo, "it is not a regular file" },
        { juce::File ("/dev/zero"), "it is not a regular file" },
        { dir.get(), "it is a folder" },
        { dir / "large.conf", "it is larger than 256 KiB" },
    };
    for (const auto& [file, why] : unreadable)
    {
        TestSupport::ScopedEnv other ("SANDOLO_CONF", file.getFullPathName());
        EXPECT_FALSE (MachineSettings::read (settings, error));
        EXPECT_EQ (error, "The settings file " + file.getFullPathName() + " cannot be read: " + why + ".");
    }

    // A relative SANDOLO_CONF is refused, never passed over for the default file.
    {
        TestSupport::ScopedEnv relative ("SANDOLO_CONF", "sandolo.conf");
        EXPECT_FALSE (MachineSettings::read (settings, error));
        EXPECT_EQ (error, "SANDOLO_CONF is \"sandolo.conf\": it must be an absolute path.");
    }

    MachineSettings proxied;
    proxied.httpsProxy = "http://proxy.example:3128";
    {
        TestSupport::ScopedEnv user ("HTTPS_PROXY", "http://mine.example:8080");
        TestSupport::ScopedEnv lower ("https_proxy", "");
        proxied.applyProxy();
        EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("https_proxy", {}), "");
    }
    {
        TestSupport::ScopedEnv upper ("HTTPS_PROXY", "");
        TestSupport::ScopedEnv lower ("https_proxy", "");
        proxied.applyProxy();
        EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("https_proxy", {}),
                   "http://proxy.example:3128");
    }
}
