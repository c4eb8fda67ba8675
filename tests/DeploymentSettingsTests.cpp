/*
 * Checks how DeploymentSettings judges server base URLs and redirects, and how it parses a
 * deployment XML file. The URL tests are tables fed straight to the static predicates
 * isAcceptableBaseURL and isAcceptableRedirect. The parse tests write a document built by
 * settingsXml into a temporary folder, call parse, and inspect either the filled fields or the
 * error text. The last test parses the settings file kept under the source tree.
 */
#include <gtest/gtest.h>

#include "DeploymentSettings.h"
#include "TestSupport.h"

namespace
{
    // Builds a complete deployment document in which only the two server base URLs vary. The
    // remaining attributes are fixed values that the parse test reads back.
    juce::String settingsXml (const juce::String& accountURL, const juce::String& updateURL)
    {
        return "<deployment><accountServer baseURL=\"" + accountURL + "\"/><updateServer baseURL=\"" +
               updateURL +
               "\"/><oauth clientId=\"ab\" clientSecret=\"cd\"/><tokenStore encipherKey=\"5,ff\" "
               "decipherKey=\"7,ff\"/>"
               "<installers signer=\"Signer\"/></deployment>";
    }
} // namespace

// Expected rule: https to any host, and plain http only to a loopback host. Refused are a user
// part before "@" (whatever the scheme), a space in the path, other schemes, an empty host and
// empty text.
TEST (DeploymentSettings, BaseURLMustBeHttpsUnlessLoopback)
{
    struct Case
    {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        { "https://id.tesk.example/", true },
        { "http://127.0.0.1:18080/", true },
        { "http://127.9.0.3/", true },
        { "http://localhost:8080/", true },
        { "http://[::1]:8080/", true },
        { "http://id.tesk.example/", false },
        { "http://127.0.0.1.evil.example/", false },
        // Credentials are never sent, whatever the host: an https one, or a loopback-looking
        // name before the "@" of another host.
        { "http://evil.example@127.0.0.1/", false },
        { "https://user@id.tesk.example/", false },
        { "http://localhost:x@evil.example/", false },
        { "https://id.tesk.example/a b", false },
        { "http://128.0.0.1/", false },
        { "ftp://127.0.0.1/", false },
        { "https:///", false },
        { "", false },
    };

    // The URL is streamed into the failure message so a failing row names itself.
    for (auto& c : cases)
        EXPECT_EQ (DeploymentSettings::isAcceptableBaseURL (c.url), c.accepted) << c.url;
}

// Expected rule: after https, the target must be https, with the scheme compared without case, and
// even loopback http is refused. After loopback http, the target may be another loopback port or
// https, never plain http to another host or an empty target.
TEST (DeploymentSettings, RedirectsFromHttpsStayOnHttps)
{
    const struct
    {
        const char* from;
        const char* to;
        bool accepted;
    } cases[] = {
        { "https://updates.example/A.dmg", "https://cdn.example/A.dmg", true },
        { "https://updates.example/A.dmg", "HTTPS://cdn.example/A.dmg", true },
        { "https://updates.example/A.dmg", "http://127.0.0.1:8080/A.dmg", false },
        { "https://updates.example/A.dmg", "http://localhost/A.dmg", false },
        { "https://updates.example/A.dmg", "http://[::1]/A.dmg", false },
        { "HTTPS://updates.example/A.dmg", "http://cdn.example/A.dmg", false },
        { "https://updates.example/A.dmg", "file:///etc/passwd", false },
        { "http://127.0.0.1:8080/A.dmg", "http://127.0.0.1:8081/A.dmg", true },
        { "http://127.0.0.1:8080/A.dmg", "https://cdn.example/A.dmg", true },
        { "http://127.0.0.1:8080/A.dmg", "http://cdn.example/A.dmg", false },
        { "http://127.0.0.1:8080/A.dmg", "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (DeploymentSettings::isAcceptableRedirect (c.from, c.to), c.accepted)
            << c.from << " -> " << c.to;
}

TEST (DeploymentSettings, ParsesFileAndAddsTrailingSlash)
{
    TestSupport::TemporaryDir dir;
    auto file = dir / "deployment.xml";
    // The account URL lacks the trailing slash and the update URL already has one, so the test
    // shows that parse appends a slash only where it is missing.
    file.replaceWithText (settingsXml ("https://id.tesk.example", "http://127.0.0.1:9/"));

    DeploymentSettings s;
    juce::String error;
    ASSERT_TRUE (DeploymentSettings::parse (file, s, error)) << error;
    EXPECT_EQ (s.accountBaseURL, "https://id.tesk.example/");
    EXPECT_EQ (s.updateBaseURL, "http://127.0.0.1:9/");
    EXPECT_EQ (s.clientId, "ab");
    EXPECT_EQ (s.tokenDecipherKey, "7,ff");
    EXPECT_EQ (s.installerSigner, "Signer");
    // accountHost gives only the host of the account base URL, with no scheme, port separator or
    // slash.
    EXPECT_EQ (s.accountHost(), "id.tesk.example");
}

TEST (DeploymentSettings, RefusalsNameTheFile)
{
    TestSupport::TemporaryDir dir;
    // One entry for each way parse is expected to refuse; an empty entry means no file is written
    // at all.
    const juce::String contents[] = {
        {},                                                            // missing file
        "<deployment><oops",                                           // malformed
        "<other/>",                                                    // foreign root
        settingsXml ("http://id.tesk.example/", "https://u.example/"), // plain http to a remote host
    };

    for (auto& text : contents)
    {
        auto file = dir / "deployment.xml";
        // Every case starts with no file, so the empty entry really tests a missing file rather
        // than leftover contents.
        file.deleteFile();
        if (text.isNotEmpty())
            file.replaceWithText (text);

        DeploymentSettings s;
        juce::String error;
        EXPECT_FALSE (DeploymentSettings::parse (file, s, error)) << text;
        // Whatever the cause, the error is expected to contain the file's full path.
        EXPECT_TRUE (error.contains (file.getFullPathName())) << error;
    }
}

TEST (DeploymentSettings, CommittedFilePointsAtLoopbackSandbox)
{
    DeploymentSettings s;
    juce::String error;
    // Reads resources/bundle/deployment.xml under the source folder, so a committed file whose
    // account server is not the loopback host fails here.
    ASSERT_TRUE (DeploymentSettings::parse (
        TestSupport::sourceDir().getChildFile ("resources/bundle/deployment.xml"), s, error))
        << error;
    EXPECT_EQ (s.accountHost(), "127.0.0.1");
}
