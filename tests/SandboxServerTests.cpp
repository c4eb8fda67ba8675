// The sandbox account server's own behaviour that scripts/run relies on: sessions kept across
// restarts, and the settings behind the new-hub and flaky scenarios.

#include "AccountSandbox.h"
#include "FileTransfer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>

namespace
{
    // Reads a reply body as JSON. A body that is not JSON gives a void var, so later key lookups
    // on it read as empty.
    juce::var json (const HttpSession::Response& reply)
    {
        return juce::JSON::parse (juce::String (reply.body));
    }

    /** Signs in as the demo user through the sign-in form and exchanges the code for tokens. */
    juce::var signIn (const AccountSandbox& sandbox)
    {
        const auto redirect = sandbox.browserSignIn (
            (sandbox.baseURL + "oauth/authorize?client_id=" + sandbox.settings.clientId +
             "&redirect_uri=qmhub://oauth2&response_type=code&state=s")
                .toStdString());
        const juce::URL url (redirect);
        // Takes the value at the position of the "code" parameter. If that parameter is missing,
        // indexOf gives -1 and StringArray's subscript answers an empty string.
        const auto code = url.getParameterValues()[url.getParameterNames().indexOf ("code")];

        return json (sandbox.post (
            "oauth/token",
            "grant_type=authorization_code&code=" + code + "&redirect_uri=qmhub%3A%2F%2Foauth2&client_id=" +
                sandbox.settings.clientId + "&client_secret=" + sandbox.settings.clientSecret,
            "application/x-www-form-urlencoded"));
    }

    // Returns only the status: the tests expect 200 when the bearer token is accepted and 401 for
    // one the server never issued.
    int userStatus (const AccountSandbox& sandbox, const juce::String& accessToken)
    {
        HttpSession::Request request;
        request.url = sandbox.baseURL + "api/user";
        request.headers.set ("Authorization", "Bearer " + accessToken);
        return HttpSession::perform (request).status;
    }
} // namespace

TEST (SandboxServerState, SignedInSessionSurvivesARestart)
{
    TestSupport::TemporaryDir dir;
    const auto stateFile = dir / "state/account-server.json";
    juce::String access, refresh;

    {
        // The inner scope ends this server before the file checks and the restart. Those steps
        // therefore see only what this server left in the state file.
        AccountSandbox sandbox ({ "--state", stateFile.getFullPathName() });
        const auto tokens = signIn (sandbox);
        access = tokens["access_token"].toString();
        refresh = tokens["refresh_token"].toString();
        ASSERT_TRUE (access.isNotEmpty());
        ASSERT_EQ (userStatus (sandbox, access), 200);
    }

    ASSERT_TRUE (stateFile.existsAsFile());
    struct stat info
    {
    };
    ASSERT_EQ (stat (stateFile.getFullPathName().toRawUTF8(), &info), 0);
    // The state file must be readable and writable by its owner alone, which is mode 0600.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_FALSE (stateFile.loadFileAsString().contains (access)) << "tokens are kept only as hashes";

    AccountSandbox restarted ({ "--state", stateFile.getFullPathName() });
    // The restarted server must accept the old access token read from the state file, and must
    // still reject a token it never issued.
    EXPECT_EQ (userStatus (restarted, access), 200);
    EXPECT_EQ (userStatus (restarted, "0123"), 401);

    // The refresh token is still good, once.
    const auto renewal = "grant_type=refresh_token&refresh_token=" + refresh +
                         "&client_id=" + restarted.settings.clientId +
                         "&client_secret=" + restarted.settings.clientSecret;
    // The refresh token works after the restart, but only once: the same request sent again is
    // refused with 400.
    EXPECT_EQ (restarted.post ("oauth/token", renewal, "application/x-www-form-urlencoded").status, 200);
    EXPECT_EQ (restarted.post ("oauth/token", renewal, "application/x-www-form-urlencoded").status, 400);
}

TEST (SandboxServerState, UnreadableStateFileIsSetAside)
{
    TestSupport::TemporaryDir dir;
    const auto stateFile = dir / "account-server.json";
    // Puts text that is not valid JSON where the state file should be.
    ASSERT_TRUE (stateFile.replaceWithText ("{ half a state"));

    AccountSandbox sandbox ({ "--state", stateFile.getFullPathName() });
    EXPECT_TRUE (signIn (sandbox)["access_token"].toString().isNotEmpty());
    // The server moves the bad file aside under an ".unreadable" suffix and still lets the sign-in
    // through.
    EXPECT_TRUE ((dir / "account-server.json.unreadable").existsAsFile());
    EXPECT_TRUE (juce::JSON::parse (stateFile).isObject()) << "a fresh state replaces it";
}

TEST (SandboxServerSettings, ControlNeedsTheTokenOnlyItsOwnerCanRead)
{
    AccountSandbox sandbox;
    // The control token is 48 characters long. The sandbox's own get passes the settings check,
    // where the bare requests below are refused.
    ASSERT_EQ (sandbox.controlToken.length(), 48);
    EXPECT_EQ (sandbox.get ("_sandbox/settings").status, 200);

    // Any other local user reaches the loopback port too, but cannot read the token file.
    struct stat info
    {
    };
    const auto tokenFile = sandbox.controlTokenFile();
    // lstat examines the token file itself rather than whatever a symbolic link would point to,
    // and the file's mode must be 0600.
    ASSERT_EQ (lstat (tokenFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // Tries no header, a short token, and a token of the right length made of zeros. Each is sent
    // to both read paths and to the reset POST, and every request must be refused with 403.
    for (const auto& token : juce::StringArray{ "", "0", juce::String::repeatedString ("0", 48) })
        for (const auto* path : { "_sandbox/settings", "_sandbox/requests" })
        {
            HttpSession::Request request;
            request.url = sandbox.baseURL + path;
            if (token.isNotEmpty())
                request.headers.set ("X-Sandbox-Control", token);
            EXPECT_EQ (HttpSession::perform (request).status, 403) << path << " " << token;

            request.method = "POST";
            request.url = sandbox.baseURL + "_sandbox/reset";
            request.body = "{}";
            EXPECT_EQ (HttpSession::perform (request).status, 403) << token;
        }
}

TEST (SandboxServerSettings, NewHubIsAnnouncedWithItsSampleAndKeptAcrossRestarts)
{
    TestSupport::TemporaryDir dir;
    const auto stateFile = dir / "account-server.json";
    const auto samples = TestSupport::binaryDir().getChildFile ("sandbox-installers");
    const juce::StringArray arguments{ "--state", stateFile.getFullPathName(), "--downloads",
                                       samples.getFullPathName() };

    {
        AccountSandbox sandbox (arguments);
        // A hub version shaped like a path that climbs out of the directory is refused with 400. A
        // plain version number is accepted.
        EXPECT_EQ (sandbox.post ("_sandbox/settings", R"({"hub_version": "../../x"})").status, 400);
        ASSERT_EQ (sandbox.post ("_sandbox/settings", R"({"hub_version": "1.4.0"})").status, 200);
    }

    // A new server on the same state file must report the version that was set before the restart.
    AccountSandbox sandbox (arguments);
    EXPECT_EQ (json (sandbox.get ("_sandbox/settings"))["hub_version"].toString(), "1.4.0");

    const auto feed =
        juce::parseXML (juce::String (sandbox.get ("softwareupdate/api/v1_0_0_0/products/index.ashx").body));
    ASSERT_NE (feed, nullptr);
    const juce::XmlElement* enclosure = nullptr;

    // Looks for the Mac item titled "TESK Sandolo". If several items match, the enclosure of the
    // last one is kept.
    for (auto* item : feed->getChildByName ("channel")->getChildWithTagNameIterator ("item"))
        if (item->getChildElementAllSubText ("title", {}) == "TESK Sandolo" &&
            item->getChildElementAllSubText ("category", {}) == "Mac")
            enclosure = item->getChildByName ("enclosure");

    ASSERT_NE (enclosure, nullptr);
    EXPECT_EQ (enclosure->getStringAttribute ("sparkle:version"), "1.4.0");
    EXPECT_EQ (enclosure->getStringAttribute ("url"), sandbox.baseURL + "downloads/Sandolo-1.4.0.dmg");

    const auto image = sandbox.get ("downloads/Sandolo-1.4.0.dmg");
    EXPECT_EQ (image.status, 200);
    EXPECT_GT (image.body.size(), 0u);
    // The announced length must equal the number of bytes actually served, and the digest must be
    // the SHA-256 hex string of those same bytes.
    EXPECT_EQ (enclosure->getStringAttribute ("length"), juce::String ((juce::int64)image.body.size()));
    // Every image the server holds is published with its digest, which the hub checks.
    EXPECT_EQ (enclosure->getStringAttribute ("sha256"),
               juce::SHA256 (image.body.data(), image.body.size()).toHexString());
}

TEST (SandboxServerSettings, FlakyServerFailsSomeRequestsAndBreaksOffEveryOtherDownload)
{
    const auto samples = TestSupport::binaryDir().getChildFile ("sandbox-installers");
    AccountSandbox sandbox ({ "--downloads", samples.getFullPathName() });
    ASSERT_EQ (sandbox.post ("_sandbox/settings", R"({"flaky": true})").status, 200);

    // A refresh's order: the feed and the pages between the account requests do not count, so
    // every fourth account request fails however many other requests come between them.
    juce::Array<int> statuses;

    // Alternates account and feed requests eight times. Without a token each account reply is 401,
    // except the fourth and eighth, which fail with 503. This shows the feed requests between them
    // do not move the count.
    for (int i = 0; i < 8; ++i)
    {
        statuses.add (sandbox.get ("api/user").status);
        EXPECT_EQ (sandbox.get ("softwareupdate/api/v1_0_0_0/products/index.ashx").status, 200);
    }

    EXPECT_EQ (statuses, juce::Array<int> ({ 401, 401, 401, 503, 401, 401, 401, 503 }));
    // A page outside the account API is still served normally.
    EXPECT_EQ (sandbox.get ("users/sign_up").status, 200) << "only the account requests fail";

    const auto size = (size_t)samples.getChildFile ("Corvina-1.2.0.dmg").getSize();
    const auto first = sandbox.get ("downloads/Corvina-1.2.0.dmg");
    const auto second = sandbox.get ("downloads/Corvina-1.2.0.dmg");
    // The first download either fails outright or ends short of the file's size. The download
    // after it must be whole.
    EXPECT_TRUE (first.failure != HttpSession::Failure::none || first.body.size() < size);
    EXPECT_EQ (second.status, 200);
    EXPECT_EQ (second.body.size(), size);
}

TEST (SandboxServerDownloads, ARangeIsHonouredOnlyForTheSameFileAndBrokenFlakyDownloadsResume)
{
    const auto samples = TestSupport::binaryDir().getChildFile ("sandbox-installers");
    AccountSandbox sandbox ({ "--downloads", samples.getFullPathName() });
    const auto whole = samples.getChildFile ("Corvina-1.2.0.dmg");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const std::string content ((const char*)bytes.getData(), bytes.getSize());

    auto ranged = [&] (const juce::String& ifRange)
    {
        HttpSession::Request request;
        request.url = sandbox.baseURL + "downloads/Corvina-1.2.0.dmg";
        // Asks for everything from byte 100 on. Without If-Range, the server answers 206 with just
        // that tail.
        request.headers.set ("Range", "bytes=100-");
        if (ifRange.isNotEmpty())
            request.headers.set ("If-Range", ifRange);
        return HttpSession::perform (request);
    };
    const auto rest = ranged ({});
    EXPECT_EQ (rest.status, 206);
    EXPECT_EQ (rest.body, content.substr (100));
    // An If-Range naming a different entity tag voids the range, so the whole file comes back with
    // 200.
    const auto changed = ranged ("\"another file\"");
    EXPECT_EQ (changed.status, 200);
    EXPECT_EQ (changed.body, content);

    // Flaky: the first transfer breaks off half-way and keeps its file; the next one asks for
    // the rest only.
    ASSERT_EQ (sandbox.post ("_sandbox/settings", R"({"flaky": true})").status, 200);
    TestSupport::TemporaryDir dir;
    const auto target = dir / "Corvina-1.2.0.dmg";
    // Records the transfer's result and wakes the test. finished may run on a thread other than
    // the test's, so success is atomic and the test waits on the event.
    struct Waiter : juce::URL::DownloadTaskListener
    {
        void finished (juce::URL::DownloadTask*, bool ok) override
        {
            success = ok;
            done.signal();
        }
        juce::WaitableEvent done;
        std::atomic<bool> success{ false };
    };
    FileTransfer::Options options;
    // Being resumable lets the second transfer continue from the partial file the first one left
    // at target. getResumedFrom reports the byte where it started.
    options.resumable = true;
    options.owner = "Corvina";
    juce::int64 resumedFrom[2] = {};
    bool succeeded[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        Waiter waiter;
        auto transfer = FileTransfer::create (juce::URL (sandbox.baseURL + "downloads/Corvina-1.2.0.dmg"),
                                              target, &waiter, options);
        ASSERT_NE (transfer, nullptr);
        ASSERT_TRUE (transfer->start());
        // Waits up to 120000 ms, two minutes, for each transfer to finish.
        ASSERT_TRUE (waiter.done.wait (120000));
        succeeded[i] = waiter.success;
        resumedFrom[i] = transfer->getResumedFrom();
    }
    EXPECT_FALSE (succeeded[0]);
    EXPECT_TRUE (succeeded[1]);
    // The second transfer must start at or past half the file and before its end. The finished
    // file must equal the source bytes exactly.
    EXPECT_GE (resumedFrom[1], (juce::int64)content.size() / 2);
    EXPECT_LT (resumedFrom[1], (juce::int64)content.size());
    EXPECT_EQ (target.getSize(), (juce::int64)content.size());
    juce::MemoryBlock arrived;
    ASSERT_TRUE (target.loadFileAsData (arrived));
    EXPECT_TRUE (arrived == bytes);
}
