/*
 * Tests TeskIdTokenStore, which saves an access and a refresh token enciphered into an XML file
 * and restores them with the deployment's decipher key, and TeskIdAccessor, which finds that file
 * and reads it when constructed. The fixture gives each test a fresh temporary folder and the keys
 * parsed from the bundled deployment.xml. Its restore helper seeds the two outputs with "keep-a"
 * and "keep-r" and returns what remains, so a seed coming back means that value was refused and
 * the caller's own value stood. The cases cover round-trips, the file's shape and mode, malformed,
 * oversized or overlong content, and paths that are not regular files.
 */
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
        // The parse error is not checked; the settings are returned as parse left them.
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
        // The file's folder is not created here: save has to make it.
        juce::File file = dir / "TESK/Lumisto/settings.xml";

        // Writes raw text, folder first, to plant files save itself would never write.
        void write (const juce::String& text)
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
        }

        // Taken by value, so every call starts from the seeds; restore overwrites each one it can
        // read.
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

    // Tokens are stored as hexadecimal numbers: case folds to lower, leading zeros go and an empty
    // token comes back as "0".
    const Case cases[] = {
        { "1793e9db20ba690c0dd0d6bd273b648e93da0d7514ba14772a1db1e59c1df96a",
          "1793e9db20ba690c0dd0d6bd273b648e93da0d7514ba14772a1db1e59c1df96a" },
        { "ABCdef0123", "abcdef0123" },
        { "000fa", "fa" },
        { "", "0" },
        // A value longer than the key's modulus is refused when read back (deciphering long values
        // takes minutes), so a token that long does not outlive the hub.
        { std::string (200, 'e'), "keep-a" },
    };

    for (auto& c : cases)
    {
        // The same value is saved as both tokens.
        ASSERT_TRUE (TeskIdTokenStore::save (file, c.saved, c.saved, keys.tokenEncipherKey));
        // A refused value leaves both seeds, so the expected refresh turns into "keep-r" whenever
        // the expected access is "keep-a".
        EXPECT_EQ (restore(), std::make_pair (c.restored, c.restored == "keep-a" ? "keep-r" : c.restored))
            << c.saved;
        // Short values such as "fa" are not searched for, since they could turn up in the
        // enciphered text by chance.
        if (c.restored.size() > 4)
        {
            EXPECT_FALSE (file.loadFileAsString().contains (c.restored)) << "stored in clear: " << c.saved;
        }
    }
}

TEST_F (TokenStore, FileIsPrivateWrittenWholeAndFolderCreated)
{
    // The folder must be absent so that save is seen creating it.
    ASSERT_FALSE (file.getParentDirectory().exists());
    ASSERT_TRUE (TeskIdTokenStore::save (file, "abc", "def", keys.tokenEncipherKey));

    struct stat info
    {
    };
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // Owner read and write only, permission bits 0600.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("tokens"));
    // Attributes in the order a, then r.
    EXPECT_EQ (xml->getAttributeName (0), "a");
    EXPECT_EQ (xml->getAttributeName (1), "r");
    // The stored value is lowercase, as the enciphered output is written.
    EXPECT_EQ (xml->getStringAttribute ("a"), xml->getStringAttribute ("a").toLowerCase());

    // Replacing leaves no temporary file behind and keeps the mode.
    ASSERT_TRUE (TeskIdTokenStore::save (file, "123", "456", keys.tokenEncipherKey));
    // Exactly one entry in the folder after the second save: the token file itself.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (restore(), std::make_pair (std::string ("123"), std::string ("456")));
}

TEST_F (TokenStore, ForeignMalformedOrPartialFiles)
{
    // A properly enciphered access token from which the planted files are built.
    const auto a = TeskIdTokenStore::encipher ("abc", keys.tokenEncipherKey);

    struct Case
    {
        juce::String text;
        std::string access, refresh;
    };

    // In turn: a wrong root tag, a cut-off element and non-XML restore nothing; a lone "a"
    // restores only the access token; an empty "r" reads as "0", like an empty saved token; the
    // rest are documents the parser accepts or struggles with, and each is refused whole.
    const Case cases[] = {
        { "<other a=\"" + a + "\" r=\"" + a + "\"/>", "keep-a", "keep-r" },
        { "<tokens a=\"" + a + "\"", "keep-a", "keep-r" },
        { "not xml at all", "keep-a", "keep-r" },
        { "<tokens a=\"" + a + "\"/>", "abc", "keep-r" },
        { "<tokens r=\"\"/>", "keep-a", "0" },
        // Faults the parser forgives: the document is still not a session.
        { "<tokens a=\"" + a + "\" r=\"&unknown;\"/>", "keep-a", "keep-r" },
        { "<tokens a=\"" + a + "\">&bad;</tokens>", "keep-a", "keep-r" },
        // The parser would loop for ever on a processing instruction followed by text.
        { "<tokens a=\"" + a + "\"><?p?>x</tokens>", "keep-a", "keep-r" },
        { "<tokens a=\"" + a + "\">" + juce::String::repeatedString ("<t>", 20000) + "</tokens>", "keep-a",
          "keep-r" },
    };

    for (auto& c : cases)
    {
        write (c.text);
        EXPECT_EQ (restore(), std::make_pair (c.access, c.refresh)) << c.text;
    }

    file.deleteFile();
    // A missing file leaves both seeds.
    EXPECT_EQ (restore(), std::make_pair (std::string ("keep-a"), std::string ("keep-r")));
}

TEST_F (TokenStore, OversizedFileRestoresNothing)
{
    const auto a = TeskIdTokenStore::encipher ("abc", keys.tokenEncipherKey);
    // A refresh of 100 KiB of hex makes the whole file refused, the valid access token included.
    write ("<tokens a=\"" + a + "\" r=\"" + juce::String::repeatedString ("f", 100 * 1024) + "\"/>");
    EXPECT_EQ (restore(), std::make_pair (std::string ("keep-a"), std::string ("keep-r")));
}

TEST_F (TokenStore, ValuesLongerThanTheModulusAreRefusedAtOnce)
{
    const auto a = TeskIdTokenStore::encipher ("abc", keys.tokenEncipherKey);
    // The text after the decipher key's first comma, taken here as the modulus in hex digits.
    const auto modulus = keys.tokenDecipherKey.fromFirstOccurrenceOf (",", false, false);

    struct Case
    {
        juce::String r;
        bool restored;
    };

    const Case cases[] = {
        { modulus, true },         // as long as the modulus (and even equal to it)
        { "000" + modulus, true }, // leading zeros add nothing
        { "1" + modulus, false },
        { juce::String::repeatedString ("f", 65000), false }, // under the file limit, minutes to decipher
    };

    for (const auto& c : cases)
    {
        write ("<tokens a=\"" + a + "\" r=\"" + c.r + "\"/>");
        const auto start = juce::Time::getMillisecondCounter();
        const auto [access, refresh] = restore();
        // Each restore must finish within 2000 ms, so length is judged before any deciphering
        // starts.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u) << c.r.length();
        EXPECT_EQ (access, c.restored ? "abc" : "keep-a") << c.r.length();
        // Refresh is either read or left as its seed, in step with access.
        EXPECT_EQ (refresh == "keep-r", ! c.restored) << c.r.length();
    }
}

TEST_F (TokenStore, OnlyARegularFileIsRead)
{
    // A named pipe would hold the start for ever waiting for a writer; a link may lead anywhere.
    file.getParentDirectory().createDirectory();
    // A named pipe where the file should be; restore must return without opening it for reading.
    ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (restore(), std::make_pair (std::string ("keep-a"), std::string ("keep-r")));
    file.deleteFile();

    const auto elsewhere = dir / "elsewhere.xml";
    ASSERT_TRUE (TeskIdTokenStore::save (elsewhere, "abc", "def", keys.tokenEncipherKey));
    // The path becomes a link to a validly saved file, which still restores nothing.
    ASSERT_TRUE (elsewhere.createSymbolicLink (file, true));
    EXPECT_EQ (restore(), std::make_pair (std::string ("keep-a"), std::string ("keep-r")));

    file.deleteFile();
    // A directory at the path is refused too.
    ASSERT_TRUE (file.createDirectory());
    EXPECT_EQ (restore(), std::make_pair (std::string ("keep-a"), std::string ("keep-r")));
}

TEST (TokenStoreAccessor, LivesInTheConfigFolderAndSignOutDeletesIt)
{
    TemporaryDir home;
    // An absolute XDG_CONFIG_HOME places the token file beneath it.
    ScopedEnv config ("XDG_CONFIG_HOME", home.get().getFullPathName());
    DeploymentSettings::set (bundleSettings());

    EXPECT_EQ (TeskIdAccessor::tokenFile(), home / "TESK/Lumisto/settings.xml");

    // An empty refresh token, which reads back as "0".
    TeskIdTokenStore::save (TeskIdAccessor::tokenFile(), "abc", "", bundleSettings().tokenEncipherKey);
    TeskIdAccessor accessor;
    EXPECT_EQ (accessor.getAccessToken(), "abc");
    EXPECT_EQ (accessor.getRefreshToken(), "0");

    // Deletes the file and clears the token the accessor holds.
    accessor.revokeSession();
    EXPECT_FALSE (TeskIdAccessor::tokenFile().exists());
    EXPECT_EQ (accessor.getAccessToken(), "");

    accessor.revokeSession(); // a missing file is no error
    EXPECT_EQ (TeskIdAccessor().getAccessToken(), "");
}

TEST (TokenStoreAccessor, DefaultsToDotConfigInHome)
{
    TemporaryDir home;
    ScopedEnv homeEnv ("HOME", home.get().getFullPathName());
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    ScopedEnv config ("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ (TeskIdAccessor::tokenFile(), home / ".config/TESK/Lumisto/settings.xml");
}
