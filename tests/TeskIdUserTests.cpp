#include "AccountPicture.h"
#include "AccountSandbox.h"
#include "LoopbackHttpServer.h"
#include "TeskIdUser.h"
#include "TestSupport.h"
#include "UserFolders.h"
#include "ZylHubFilePath.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using namespace tesk::lumisto::authorizer;
using TestSupport::ScopedEnv;
using TestSupport::TemporaryDir;

namespace
{
    using TestSupport::MessageRecorder;

    /** The hub's accessor, signed in to the sandbox as the demo account, with private folders. */
    class TeskIdUserSync : public ::testing::Test
    {
    protected:
        TemporaryDir home;
        ScopedEnv homeEnv{ "HOME", home.get().getFullPathName() };
        ScopedEnv config{ "XDG_CONFIG_HOME", (home / ".config").getFullPathName() };
        AccountSandbox sandbox;
        juce::ActionBroadcaster broadcaster;
        MessageRecorder recorder;
        TeskIdAccessor* accessor = nullptr;

        void SetUp() override
        {
            broadcaster.addActionListener (&recorder);
            accessor = TeskIdAccessor::getInstance();
            ASSERT_TRUE (sandbox.signIn (*accessor));
            sandbox.reset();
        }

        void TearDown() override { broadcaster.removeActionListener (&recorder); }

        bool waitForMessage (const juce::String& message)
        {
            // A minute only ends a wait that would hang: a loaded machine may take seconds.
            const auto end = juce::Time::getMillisecondCounter() + 60000;
            while (! recorder.messages.contains (message) && juce::Time::getMillisecondCounter() < end)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

            return recorder.messages.contains (message);
        }

        static std::vector<std::string> ids (const TeskIdUser& user)
        {
            std::vector<std::string> result;

            for (int i = 0; i < user.getNumProducts(); ++i)
                result.push_back (user.getProduct (i).id + " " + user.getProduct (i).identifier);

            return result;
        }
    };

    juce::Image markedImage (int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        image.setPixelAt (width > height ? (width - height) / 2 : 0,
                          width > height ? 0 : (height - width) / 2, juce::Colours::red);
        return image;
    }
} // namespace

TEST (TeskIdUserAvatar, FileNameComesFromTheAddressAndStaysInTheFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://id.example/images/pic.png?size=200", "pic.png" },
        { "https://id.example/avatars/demo.png", "demo.png" },
        { "https://id.example/images/", "" },
        { "https://id.example/images/.", "" },
        { "https://id.example/images/..", "" },
        { "https://id.example/images/..%2F..%2Fsecret", "" },
        { "https://id.example/images/~", "" },
    };

    for (auto& [address, name] : cases)
        EXPECT_EQ (TeskIdUser::avatarFileName (juce::URL (address)), name) << address;
}

TEST (TeskIdUserAvatar, CentredSquareOfWideTallAndSquarePictures)
{
    struct Case
    {
        int width, height;
    };

    for (auto c : { Case{ 120, 80 }, Case{ 80, 120 }, Case{ 64, 64 } })
    {
        const auto square = TeskIdUser::centredSquare (markedImage (c.width, c.height));
        const int side = std::min (c.width, c.height);
        EXPECT_EQ (square.getBounds(), juce::Rectangle<int> (0, 0, side, side)) << c.width << "x" << c.height;
        EXPECT_EQ (square.getPixelAt (0, 0), juce::Colours::red) << c.width << "x" << c.height;
    }
}

TEST_F (TeskIdUserSync, ProfileProductsAndAvatar)
{
    TeskIdUser user (broadcaster);
    EXPECT_EQ (user.getAvatar().getWidth(), user.getAvatar().getHeight()) << "the no-avatar picture";

    const auto result = user.syncWithRemote();
    EXPECT_EQ (result.code, errorNone);
    EXPECT_EQ (user.getFullName(), "Dana Demo");
    EXPECT_EQ (user.getEmail(), AccountSandbox::demoEmail);

    // Products outside the family (the gift card) are not listed.
    EXPECT_EQ (ids (user), (std::vector<std::string>{ "1001 qm.bundle.starter", "1002 qm.single.wrenna" }));
    EXPECT_EQ (user.getProduct (1).name, "TESK Wrenna");

    // The avatar address carries a query, which does not become part of the file name.
    ASSERT_TRUE (waitForMessage ("avatarupdated"));
    // The picture is kept among the user's caches, not with the user's downloads.
    EXPECT_TRUE (TeskIdUser::pictureFolder().getChildFile ("demo.png").existsAsFile());
    EXPECT_TRUE (TeskIdUser::pictureFolder().isAChildOf (UserFolders::cache()));
    EXPECT_FALSE (ZylHubFilePath::downloadFolderPath().getChildFile ("demo.png").exists());
    EXPECT_EQ (user.getAvatar().getBounds(), juce::Rectangle<int> (0, 0, 64, 64));
}

TEST_F (TeskIdUserSync, ProductsAreUniqueByIdAndOnlyEverAdded)
{
    TeskIdUser user (broadcaster);

    sandbox.scriptBodies ("/api/me/products",
                          { R"([{"id": 7, "name": "First", "product_identifier": "qm.single.corvina"},
                                {"id": 7, "name": "Second", "product_identifier": "qm.single.embra"},
                                {"id": "8", "name": "Trio", "product_identifier": "qm.bundle.trio"},
                                42, {"id": 9, "product_identifier": "qm.bundle.nonesuch"}])",
                            R"([{"id": 10, "name": "Later", "product_identifier": "qm.single.xyloe"}])" });
    user.syncWithRemote();
    EXPECT_EQ (ids (user), (std::vector<std::string>{ "7 qm.single.corvina", "8 qm.bundle.trio" }));
    EXPECT_EQ (user.getProduct (0).name, "First");

    // A later sync no longer lists 7 and 8, yet they stay.
    user.syncWithRemote();
    EXPECT_EQ (ids (user),
               (std::vector<std::string>{ "7 qm.single.corvina", "8 qm.bundle.trio", "10 qm.single.xyloe" }));
}

TEST_F (TeskIdUserSync, ForgottenProductsLeaveTheNextAccountOnlyItsOwn)
{
    TeskIdUser user (broadcaster);
    user.syncWithRemote();
    ASSERT_EQ (user.getNumProducts(), 2);

    // Signing out empties the list; a reader that counted before still gets a product, an empty one.
    user.forgetProducts();
    EXPECT_EQ (user.getNumProducts(), 0);
    EXPECT_EQ (user.getProduct (1).identifier, "");

    ASSERT_TRUE (sandbox.signIn (*accessor, "trio@tesk.example"));
    user.syncWithRemote();
    EXPECT_EQ (ids (user), std::vector<std::string>{ "2001 qm.bundle.trio" });
}

TEST_F (TeskIdUserSync, FailuresChangeNothing)
{
    TeskIdUser user (broadcaster);
    user.syncWithRemote();
    ASSERT_TRUE (waitForMessage ("avatarupdated"));
    recorder.messages.clear();
    sandbox.reset();

    // A profile that is not JSON, or was cut off: a failed request, nothing changes, and the
    // products are not asked for.
    sandbox.script ("/api/user", R"([{"status": 502, "body": "<html>bad gateway</html>"}])");
    EXPECT_EQ (user.syncWithRemote().code, errorOther);
    sandbox.scriptBodies ("/api/user", { R"({"fullname": "Cut Off", "email": "cut@)" });
    EXPECT_EQ (user.syncWithRemote().code, errorOther);
    EXPECT_EQ (user.getFullName(), "Dana Demo");
    EXPECT_EQ (user.getNumProducts(), 2);
    EXPECT_FALSE (sandbox.requestLines().contains ("GET /api/me/products"));

    // A product list that is not JSON, or was cut off: a failed sync, and the list is kept.
    sandbox.scriptBodies ("/api/user", { R"({"fullname": "Dana Demo"})", R"({"fullname": "Dana Demo"})" });
    sandbox.scriptBodies ("/api/me/products",
                          { "not json", R"([{"id": 7, "product_identifier": "qm.single.corvina"}, {"id")" });
    EXPECT_EQ (user.syncWithRemote().code, errorOther);
    EXPECT_EQ (user.syncWithRemote().code, errorOther);
    EXPECT_EQ (user.getNumProducts(), 2);

    // A profile without an avatar address, or with one that is not on the web, starts no download.
    sandbox.scriptBodies ("/api/user", { R"({"fullname": "Renamed", "avatar": ""})",
                                         R"({"fullname": "Renamed", "avatar": "file:///etc/hostname"})" });
    user.syncWithRemote();
    user.syncWithRemote();
    EXPECT_EQ (user.getFullName(), "Renamed");
    EXPECT_EQ (user.getEmail(), "");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_FALSE (recorder.messages.contains ("avatarupdated"));
    EXPECT_FALSE (ZylHubFilePath::downloadFolderPath().getChildFile ("hostname").exists());

    // Signed out: code 2 and no product request.
    accessor->revokeSession();
    sandbox.reset();
    EXPECT_EQ (user.syncWithRemote().code, errorNotSignedIn);
    EXPECT_TRUE (sandbox.requestLines().isEmpty());
    EXPECT_EQ (user.getNumProducts(), 2);
}

TEST_F (TeskIdUserSync, FailedAvatarDownloadStillAnnounced)
{
    sandbox.scriptBodies (
        "/api/user", { R"({"fullname": "A", "avatar": ")" + sandbox.baseURL + R"(avatars/nobody.png"})" });
    TeskIdUser user (broadcaster);
    user.syncWithRemote();
    ASSERT_TRUE (waitForMessage ("avatarupdated"));
    EXPECT_FALSE (user.getAvatar().isValid());
}

TEST_F (TeskIdUserSync, AvatarIsFetchedOnlyByTheRequestRuleAndDecodedWithinTheLimits)
{
    // A picture declaring 100000 x 100000 in a few hundred bytes, and a large but honest one.
    juce::MemoryOutputStream huge;
    {
        juce::Image picture (juce::Image::RGB, 1, 1, true);
        juce::PNGImageFormat().writeImageToStream (picture, huge);
    }
    auto hugeBytes = huge.getMemoryBlock();
    // The header's width and height (bytes 16 to 23) rewritten, its checksum left wrong: the
    // header is read before any decoder could object.
    for (int i : { 16, 20 })
    {
        auto* p = static_cast<juce::uint8*> (hugeBytes.getData()) + i;
        p[0] = 0;
        p[1] = 0x01;
        p[2] = 0x86;
        p[3] = 0xa0;
    }
    juce::MemoryOutputStream honest;
    juce::PNGImageFormat().writeImageToStream (markedImage (1000, 600), honest);

    LoopbackHttpServer pictures (
        [&] (const juce::String& head, juce::StreamingSocket& client)
        {
            const auto& body = head.contains ("/huge.png") ? hugeBytes : honest.getMemoryBlock();
            LoopbackHttpServer::sendBody (client, "image/png", body.getData(), body.getSize());
        });

    TeskIdUser user (broadcaster);
    sandbox.scriptBodies ("/api/user",
                          { R"({"fullname": "A", "avatar": ")" + pictures.baseURL() + R"(huge.png"})" });
    user.syncWithRemote();
    ASSERT_TRUE (waitForMessage ("avatarupdated"));
    EXPECT_FALSE (user.getAvatar().isValid());

    recorder.messages.clear();
    sandbox.scriptBodies ("/api/user",
                          { R"({"fullname": "A", "avatar": ")" + pictures.baseURL() + R"(honest.png"})" });
    user.syncWithRemote();
    ASSERT_TRUE (waitForMessage ("avatarupdated"));
    EXPECT_EQ (user.getAvatar().getBounds(),
               juce::Rectangle<int> (0, 0, AccountPicture::drawnSide, AccountPicture::drawnSide));

    // Plain http to a host other than this machine starts no download; the picture stays.
    recorder.messages.clear();
    sandbox.scriptBodies ("/api/user",
                          { R"({"fullname": "A", "avatar": "http://avatars.invalid/pic.png"})" });
    user.syncWithRemote();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_FALSE (recorder.messages.contains ("avatarupdated"));
    EXPECT_FALSE (ZylHubFilePath::downloadFolderPath().getChildFile ("pic.png").exists());
    EXPECT_EQ (user.getAvatar().getWidth(), AccountPicture::drawnSide);
    EXPECT_EQ (pictures.requestLines().size(), 2);
}
