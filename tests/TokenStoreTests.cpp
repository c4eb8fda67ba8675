#include "DeploymentSettings.h"
#include "TeskIdAccessor.h"
#include "TeskIdTokenStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesk::lumisto::authorizer;
using TestSupport::ScopedEnv;
using TestSupport::TemporaryDir;

namespace
{
    DeploymentSettings bundleSettings()
    {
        DeploymentSettings settings;
        juce::String error;
        DeploymentSettings::parse (TestSupport::sourceDir().getChildFile ("resources/bundle/deployment.xml"),
                                   settings, error);
        return settings;
    }

    class TokenStore : public ::testing::Test
    {
    protected:
        TemporaryDir dir;
        DeploymentSettings keys = bundleSettings();
        juce::File file = dir / "TESK/Lumisto/settings.xml";

        void write (const juce::String& text)
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
        }

        std::pair<std::string, std::string> restore (std::string access = "keep-a",
                                                     std::string refresh = "keep-r")
        {
            TeskIdTokenStore::restore (file, keys.tokenDecipherKey, access, refresh);
            return { access, refresh };
        }
    };
} // namespace

TEST_F (TokenStore, HexadecimalTokensRoundTripAsNumbers)
{
    struct Case
    {
        std::string saved, restored;
    };

    const Case cases[] = {
        { "1793e9db20ba690c0dd0d6bd273b648e93da0d7514ba14772a1db1e59c1df96a",
          "1793e9db20ba690c0dd0d6bd273b648e93da0d7514ba14772a1db1e59c1df96a" },
        { "ABCdef0123", "abcdef0123" },
        { "000fa", "fa" },
        { "", "0" },
        // Longer than the key's modulus: enciphered in several blocks, still restored whole.
        { std::string (200, 'e'), std::string (200, 'e') },
    };

    for (auto& c : cases)
    {
        ASSERT_TRUE (TeskIdTokenStore::save (file, c.saved, c.saved, keys.tokenEncipherKey));
        EXPECT_EQ (restore(), std::make_pair (c.restored, c.restored)) << c.saved;
        if (c.restored.size() > 4)
        {
            EXPECT_FALSE (file.loadFileAsString().contains (c.restored)) << "stored in clear: " << c.saved;
        }
    }
}

TEST_F (TokenStore, FileIsPrivateWrittenWholeAndFolderCreated)
{
    ASSERT_FALSE (file.getParentDirectory().exists());
    ASSERT_TRUE (TeskIdTokenStore::save (file, "abc", "def", keys.tokenEncipherKey));

    struct stat info
    {
    };
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("tokens"));
    EXPECT_EQ (xml->getAttributeName (0), "a");
    EXPECT_EQ (xml->getAttributeName (1), "r");
    EXPECT_EQ (xml->getStringAttribute ("a"), xml->getStringAttribute ("a").toLowerCase());

    // Replacing leaves no temporary file behind and keeps the mode.
    ASSERT_TRUE (TeskIdTokenStore::save (file, "123", "456", keys.tokenEncipherKey));
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (restore(), std::make_pair (std::string ("123"), std::string ("456")));
}

TEST_F (TokenStore, ForeignMalformedOrPartialFiles)
{
    const auto a = TeskIdTokenStore::encipher ("abc", keys.tokenEncipherKey);

    struct Case
    {
        juce::String text;
        std::string access, refresh;
    };

    const Case cases[] = {
        { "<other a=\"" + a + "\" r=\"" + a + "\"/>", "keep-a", "keep-r" },
        { "<tokens a=\"" + a + "\"", "keep-a", "keep-r" },
        { "not xml at all", "keep-a", "keep-r" },
        { "<tokens a=\"" + a + "\"/>", "abc", "keep-r" },
        { "<tokens r=\"\"/>", "keep-a", "0" },
    };

    for (auto& c : cases)
    {
        write (c.text);
        EXPECT_EQ (restore(), std::make_pair (c.access, c.refresh)) << c.text;
    }

    file.deleteFile();
    EXPECT_EQ (restore(), std::make_pair (std::string ("keep-a"), std::string ("keep-r")));
}

TEST_F (TokenStore, OversizedFileRestoresNothing)
{
    const auto a = TeskIdTokenStore::encipher ("abc", keys.tokenEncipherKey);
    write ("<tokens a=\"" + a + "\" r=\"" + juce::String::repeatedString ("f", 100 * 1024) + "\"/>");
    EXPECT_EQ (restore(), std::make_pair (std::string ("keep-a"), std::string ("keep-r")));
}

TEST (TokenStoreAccessor, LivesInTheConfigFolderAndSignOutDeletesIt)
{
    TemporaryDir home;
    ScopedEnv config ("XDG_CONFIG_HOME", home.get().getFullPathName());
    DeploymentSettings::set (bundleSettings());

    EXPECT_EQ (TeskIdAccessor::tokenFile(), home / "TESK/Lumisto/settings.xml");

    TeskIdTokenStore::save (TeskIdAccessor::tokenFile(), "abc", "", bundleSettings().tokenEncipherKey);
    TeskIdAccessor accessor;
    EXPECT_EQ (accessor.getAccessToken(), "abc");
    EXPECT_EQ (accessor.getRefreshToken(), "0");

    accessor.mCode = "code";
    accessor.revokeSession();
    EXPECT_FALSE (TeskIdAccessor::tokenFile().exists());
    EXPECT_EQ (accessor.getAccessToken(), "");
    EXPECT_EQ (accessor.mCode, "");

    accessor.revokeSession(); // a missing file is no error
    EXPECT_EQ (TeskIdAccessor().getAccessToken(), "");
}

TEST (TokenStoreAccessor, DefaultsToDotConfigInHome)
{
    TemporaryDir home;
    ScopedEnv homeEnv ("HOME", home.get().getFullPathName());
    ScopedEnv config ("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ (TeskIdAccessor::tokenFile(), home / ".config/TESK/Lumisto/settings.xml");
}
