#pragma once

#include "TeskIdAccessor.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** The signed-in user as the hub shows it: full name, e-mail address, avatar and the family
    products the account owns. The catalogue owns one and synchronises it at the start of every
    refresh; the account header reads it through the catalogue.

    Reads (getFullName, getEmail, getAvatar, getNumProducts, getProduct) may come from any thread:
    every value is guarded by one lock.
*/
class TeskIdUser : public juce::URL::DownloadTaskListener
{
public:
    struct Product
    {
        std::string id, name, identifier;
    };

    /** The broadcaster receives "avatarupdated" when an avatar download finishes. */
    explicit TeskIdUser (juce::ActionBroadcaster& broadcaster);
    ~TeskIdUser() override;

    /** Fetches the profile and, when that worked, the owned products, and starts the avatar
        download. Returns the outcome of the profile request or, when that worked, of the product
        request. A failed request changes nothing it would have filled: the profile and the
        owned products keep what was last received. Catalogue refresh thread. */
    tesk::lumisto::authorizer::LastError syncWithRemote();

    /** The centred square part of the avatar. Any thread. */
    juce::Image getAvatar() const;

    std::string getFullName() const;
    std::string getEmail() const;
    int getNumProducts() const;

    /** A copy of the owned product at index; an empty product when there is none at that index
        (the list may have been emptied since getNumProducts()). */
    Product getProduct (int index) const;

    /** Empties the owned-product list: at sign-out and at a new sign-in, which may be another
        account's. Any thread. */
    void forgetProducts();

    /** Forgets everything known of the account: the owned products, the name, the e-mail address
        and the avatar (back to the no-avatar picture; a download under way is dropped), so that
        nothing of one account shows for the next one while its requests fail. Message thread. */
    void forgetAccount();

    /** The download listener's completion: loads the avatar and sends "avatarupdated".
        Called on the download task's thread. */
    void finished (juce::URL::DownloadTask* task, bool success) override;

    /** Where the account picture is kept: "account-pictures" in the hub's cache folder
        (UserFolders::cache), since the hub can fetch it again. Creates nothing. Any thread. */
    static juce::File pictureFolder();

    /** The file name an avatar address is downloaded to: what follows the last "/" of the
        address without its query. Empty when that would not name a plain file in the download
        folder (ZylHubFilePath::isPlainFileName). */
    static juce::String avatarFileName (const juce::URL& address);

    /** The centred square part of an image. */
    static juce::Image centredSquare (const juce::Image& image);

private:
    void startAvatarDownload (const juce::String& address);
    void avatarDownloadEnded();

    mutable std::mutex mProductsLock; // guards the profile, the products and the avatar picture
    std::string mFullName;
    std::string mEmail;
    std::vector<Product> mProducts;
    juce::Image mAvatar;

    // Guards the download task and its file. Held while a download starts (which connects, so
    // it can take a while) so that its completion sees it as ours; readers never take it.
    std::mutex mAvatarTaskLock;
    std::unique_ptr<juce::URL::DownloadTask> mAvatarTask;
    juce::File mAvatarFile;
    juce::ActionBroadcaster& mBroadcaster;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TeskIdUser)
};
