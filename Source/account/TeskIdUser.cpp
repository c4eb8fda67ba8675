#include "TeskIdUser.h"

#include "AccountPicture.h"
#include "ActionMessage.h"
#include "BoundedParse.h"
#include "FileTransfer.h"
#include "OwnedFiles.h"
#include "QmItems.h"
#include "ThreadChecks.h"
#include "UserFolders.h"
#include "ZylHubFilePath.h"
#include "ZylU_Resources.h"

using namespace tesk::lumisto::authorizer;

namespace
{
    std::string propertyText (const juce::var& object, const char* name)
    {
        return object.getProperty (name, {}).toString().toStdString();
    }

    /** The reply read as JSON; void when it is not JSON or is refused by the parse limits. */
    juce::var parseJSON (const std::string& text)
    {
        juce::var result;
        BoundedParse::parseJSON (text, result);
        return result;
    }
} // namespace

TeskIdUser::TeskIdUser (juce::ActionBroadcaster& broadcaster)
    : mAvatar (juce::ImageCache::getFromMemory (Resources::noavatar_png, Resources::noavatar_pngSize))
    , mBroadcaster (broadcaster)
{
}

TeskIdUser::~TeskIdUser()
{
    std::unique_ptr<juce::URL::DownloadTask> task;

    {
        const std::lock_guard<std::mutex> lock (mAvatarTaskLock);
        task = std::move (mAvatarTask);
    }

    // Destroying a task waits for its thread, which may be waiting for the lock in finished().
    task.reset();
}

LastError TeskIdUser::syncWithRemote()
{
    auto* accessor = TeskIdAccessor::getInstance();
    const auto profile = parseJSON (accessor->receiveUserInfo (true));

    if (profile.isObject())
    {
        {
            const std::lock_guard<std::mutex> lock (mProductsLock);
            mFullName = propertyText (profile, "fullname");
            mEmail = propertyText (profile, "email");
        }

        const auto avatar = profile.getProperty ("avatar", {}).toString();

        if (avatar.isNotEmpty())
            startAvatarDownload (avatar);
    }

    const auto result = accessor->getLastError();

    if (result.code != errorNone)
        return result;

    const auto productsReply = accessor->receiveProductInfo (true);

    // A product list that did not arrive whole is a failed synchronisation, not an account
    // without products; the list keeps what it held.
    if (const auto productsResult = accessor->getLastError(); productsResult.code != errorNone)
        return productsResult;

    const auto products = parseJSON (productsReply);

    if (auto* entries = products.getArray())
    {
        for (auto& entry : *entries)
        {
            if (! entry.isObject())
                continue;

            Product product{ propertyText (entry, "id"), propertyText (entry, "name"),
                             propertyText (entry, "product_identifier") };

            if (! isTeskLumistoFamily (product.identifier))
                continue;

            const std::lock_guard<std::mutex> lock (mProductsLock);
            const bool known = std::any_of (mProducts.begin(), mProducts.end(),
                                            [&] (const Product& p) { return p.id == product.id; });

            if (! known)
                mProducts.push_back (std::move (product));
        }
    }

    return result;
}

juce::File TeskIdUser::pictureFolder()
{
    // The picture is the hub's to fetch again whenever it likes: a cache, not a download of the
    // user's.
    return UserFolders::cache().getChildFile ("account-pictures");
}

juce::String TeskIdUser::avatarFileName (const juce::URL& address)
{
    const auto name = address.toString (false).fromLastOccurrenceOf ("/", false, false);
    return ZylHubFilePath::isPlainFileName (name) ? name : juce::String();
}

void TeskIdUser::startAvatarDownload (const juce::String& address)
{
    juce::URL url (address);
    const auto name = avatarFileName (url);

    // The picture comes from the account service's side of the web, by the rule every request
    // follows: https, or http to this machine only (redirects included). Any other address,
    // plain http to a remote host or one that would read local files, starts no download.
    if (name.isEmpty() || ! FileTransfer::isAcceptableAddress (address))
        return;

    // Made (or checked) as the user's private folder inside the hub's private cache folder, so
    // that nobody else can put a link in its place for the transfer to write through.
    const auto folder = pictureFolder();
    if (! OwnedFiles::openFolder (folder.getParentDirectory(), OwnedFiles::FolderRule::ownedPrivately, true)
              .isValid() ||
        ! OwnedFiles::openFolder (folder, OwnedFiles::FolderRule::ownedPrivately, true).isValid())
        return;
    const auto file = folder.getChildFile (name);

    if (file.getParentDirectory() != folder)
        return;

    std::unique_ptr<juce::URL::DownloadTask> previous;
    bool started = false;

    {
        const std::lock_guard<std::mutex> lock (mAvatarTaskLock);
        previous = std::move (mAvatarTask);
        mAvatarFile = file;
        auto transfer = FileTransfer::create (url, file, this, {});
        started = transfer != nullptr && transfer->start();
        mAvatarTask = std::move (transfer);
    }

    // A download that could not even connect ends here, as a failed one would.
    if (! started)
        avatarDownloadEnded();

    previous.reset();
}

void TeskIdUser::finished (juce::URL::DownloadTask* task, bool)
{
    {
        const std::lock_guard<std::mutex> lock (mAvatarTaskLock);

        if (task == nullptr || task != mAvatarTask.get())
            return;
    }

    avatarDownloadEnded();
}

void TeskIdUser::avatarDownloadEnded()
{
    juce::File file;

    {
        const std::lock_guard<std::mutex> lock (mAvatarTaskLock);
        file = mAvatarFile;
    }

    // Whatever the outcome: a file that does not decode, or is refused for its size, gives an
    // empty picture.
    auto picture = AccountPicture::load (file);

    {
        const std::lock_guard<std::mutex> lock (mProductsLock);
        mAvatar = picture;
    }

    ActionMessage::send (mBroadcaster, ActionMessage::Kind::avatarUpdated);
}

juce::Image TeskIdUser::centredSquare (const juce::Image& image)
{
    const int w = image.getWidth();
    const int h = image.getHeight();

    if (w > h)
        return image.getClippedImage ({ (w - h) / 2, 0, h, h });

    return image.getClippedImage ({ 0, (h - w) / 2, w, w });
}

juce::Image TeskIdUser::getAvatar() const
{
    juce::Image avatar;

    {
        const std::lock_guard<std::mutex> lock (mProductsLock);
        avatar = mAvatar;
    }

    return centredSquare (avatar);
}

std::string TeskIdUser::getFullName() const
{
    const std::lock_guard<std::mutex> lock (mProductsLock);
    return mFullName;
}

std::string TeskIdUser::getEmail() const
{
    const std::lock_guard<std::mutex> lock (mProductsLock);
    return mEmail;
}

int TeskIdUser::getNumProducts() const
{
    const std::lock_guard<std::mutex> lock (mProductsLock);
    return (int)mProducts.size();
}

TeskIdUser::Product TeskIdUser::getProduct (int index) const
{
    const std::lock_guard<std::mutex> lock (mProductsLock);

    if (! juce::isPositiveAndBelow (index, (int)mProducts.size()))
        return {};

    return mProducts[(size_t)index];
}

void TeskIdUser::forgetProducts()
{
    const std::lock_guard<std::mutex> lock (mProductsLock);
    mProducts.clear();
}

void TeskIdUser::forgetAccount()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    std::unique_ptr<juce::URL::DownloadTask> dropped;

    {
        // The previous account's picture must not land after the forgetting: its task is no
        // longer ours, so its completion does nothing.
        const std::lock_guard<std::mutex> lock (mAvatarTaskLock);
        dropped = std::move (mAvatarTask);
    }

    {
        const std::lock_guard<std::mutex> lock (mProductsLock);
        mProducts.clear();
        mFullName.clear();
        mEmail.clear();
        mAvatar = juce::ImageCache::getFromMemory (Resources::noavatar_png, Resources::noavatar_pngSize);
    }

    // Destroying a task waits for its thread, which may be waiting for the lock in finished().
    dropped.reset();
}
