#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "FileTransfer.h"
#include "ProductOperation.h"
#include "ThreadChecks.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** The download manager: fetches a product's installer from the software-update server into the
    download folder (ZylHubFilePath), reports progress and completion on its broadcaster
    ("download_progress", "download_completed"), and hands every finished file to the installer
    launch (mount the disk image, check and run its packages).

    One DownloadItem per product, keyed by its product identifier (ZylHubDatabase::productId,
    compared exactly). Each transfer is a
    FileTransfer on a thread of its own, which calls progress() and finished(); finished() runs the
    whole installation on that thread, as a ProductOperation. A transfer writes to a partial file
    that becomes the target only when it has arrived whole. Everything the product list sees is
    posted to the message thread first.

    What an installation needs of the catalogue (address, published length and version) is read
    on the message thread when the item is made and kept in the item: transfer threads never use
    the catalogue, which the hub deletes when it quits while an installation may still run.

    The singleton (getInstance) lives until the process ends; tests may make their own instances.
*/
class ZylHubDownloader : public juce::URL::DownloadTaskListener
{
public:
    enum
    {
        stateIdle = 0,          ///< created, or the start failed
        stateDownloading = 1,   ///< the transfer has started
        stateDone = 2,          ///< the installer ran and "download_completed" was sent
        stateFailed = 3,        ///< the failure was reported; a new download may replace the item
        stateInstallerRan = 4,  ///< set on the transfer's thread when the installation has returned
        stateDownloadFailed = 5 ///< set on the transfer's thread when the transfer or the checks failed
    };

    /** One product's download. Created by applyDownload; read by the product list through find. */
    class DownloadItem
    {
    public:
        DownloadItem (const juce::String& productId, const juce::String& name, const juce::URL& url,
                      const juce::File& target);
        ~DownloadItem();

        /** Starts the transfer of url_ into target_ with the given listener (pass the manager).
            Returns false, leaving the item in stateIdle, when the transfer cannot start: a target
            whose file name would not lie inside the download folder, or an address that is not
            https (or http to a loopback host). Call on the message thread. */
        bool startDownload (juce::URL::DownloadTaskListener* listener);

        juce::String productId_;        ///< the product's identifier; the item's key
        juce::String name_;             ///< the product's name as the hub shows it (its operation names it)
        juce::File target_;             ///< the file the installer is written to
        juce::URL url_;                 ///< where the installer is fetched from
        juce::String publishedLength_;  ///< the feed's byte length of the installer, when the item was made
        juce::String publishedVersion_; ///< the feed's version, when the item was made
        std::atomic<int> state_{ stateIdle };
        std::atomic<double> progress_{ 0.0 }; ///< fraction downloaded; negative when the length is unknown

        /** True once the transfer has ended and its installation has begun (waiting for another
            client's lock included), until the installation returns. Any thread. */
        bool isInstalling() const noexcept { return installing_; }

    private:
        friend class ZylHubDownloader;

        /** Takes the task out of the item (message thread); the caller releases it. */
        std::unique_ptr<juce::URL::DownloadTask> releaseTask();

        /** The length the feed publishes for the installer (-1 when none), the stall limit. */
        FileTransfer::Options transferOptions_;

        /** The running or finished transfer; null before the start and after completion is
            reported. Released on the message thread only, never while its thread is inside
            finished(). */
        std::unique_ptr<juce::URL::DownloadTask> task_;

        /** The task as the transfer threads compare it, without touching task_. */
        std::atomic<juce::URL::DownloadTask*> activeTask_{ nullptr };

        /** True while finished() runs the installation for this item on the transfer's thread. */
        std::atomic<bool> installing_{ false };

        /** The operation a client began before the download (sandolo-cli holds the lock for the
            whole product), which the installation then continues; null: the installation begins
            its own. Owned by that client, which keeps it until the item has ended. */
        ProductOperation* heldOperation_ = nullptr;

        JUCE_DECLARE_NON_COPYABLE (DownloadItem)
    };

    /** What the manager asks the catalogue about a product, by product identifier, when it makes
        the product's item (applyDownload, message thread). The default asks ZylHubDatabase; tests
        may replace it. */
    struct CatalogueLookup
    {
        std::function<std::string (const std::string& productId)> url; ///< published installer URL, or empty
        std::function<std::string (const std::string& productId)> length; ///< published byte length, or empty

        /** Whether the product is installed, for a product whose receipt the manager cannot read
            (see the record reader); asked on the transfer's thread. Unset: not installed. */
        std::function<bool (const std::string& productId)> installed = {};

        /** The published SHA-256 of the installer (hexadecimal), or empty; unset: none. */
        std::function<std::string (const std::string& productId)> sha256 = {};

        /** The published version, against which an installed product counts as current (and is
            not installed again); unset: empty. */
        std::function<std::string (const std::string& productId)> version = {};

        /** The product's name as the hub shows it (its operation and change records name it);
            unset: the identifier stands for it. */
        std::function<std::string (const std::string& productId)> name = {};
    };

    /** Whether a product is still offered, by product identifier; any thread. */
    using OfferedCheck = std::function<bool (const std::string& productId)>;

    /** Both clean the partial files that transfers of an earlier hub or command left in the
        download folder (FileTransfer::removeAbandonedPartialFiles): those that can be resumed
        stay, unless a week old or of a product no longer offered; running transfers of other
        processes keep theirs. Message thread. */
    ZylHubDownloader();

    /** records reads a product's receipt for its installation (none: no receipt is read, the
        lookup's `installed` answers and versions are not recorded); offered tells which
        products' partial downloads to keep; none keeps every product's. The default
        constructor reads the product table's receipts and keeps the catalogue's products'. */
    explicit ZylHubDownloader (CatalogueLookup lookup, ProductOperation::RecordReader records = {},
                               const OfferedCheck& offered = nullptr);
    ~ZylHubDownloader() override;

    /** The shared manager, created on first use and never destroyed. */
    static ZylHubDownloader* getInstance();

    /** Creates the item of a product (replacing a failed one) without starting it; returns null
        when the product already has an item that is not in stateFailed. A client that began the
        product's operation itself passes it (it must outlive the item's installation); otherwise
        the installation begins its own. Call on the message thread; the item stays valid until
        resignDownload or its replacement. */
    DownloadItem* applyDownload (const juce::String& productId, ProductOperation* heldOperation = nullptr);

    /** Releases the item of that product, stopping its transfer. Safe while the item's installation
        runs: the item is then released once the installation has returned. Call on the message
        thread. */
    void resignDownload (const juce::String& productId);

    /** Cancels every transfer that is still receiving data, keeping its partial file for the
        next download of the product to resume; items whose installation runs are left to end
        (see waitForInstallations), except that one still waiting for another client gives up
        and installs nothing. Called when the hub quits. Message thread. */
    void cancelTransfers();

    /** Waits until no installation runs: the hub quits only once the installations it started
        have ended and been recorded, so none of them runs on while the process ends. Call after
        cancelTransfers. Message thread. */
    void waitForInstallations();

    /** How long a transfer may receive nothing before it fails; tests shorten it. Set it before
        applyDownload. */
    int stallTimeoutMs = 30000;

    /** The item of that product identifier, or null. Call on the message thread. */
    DownloadItem* find (const std::string& productId) const;

    /** Sends "download_progress" and "download_completed"; messages arrive on the message thread. */
    juce::ActionBroadcaster& getBroadcaster() { return broadcaster_; }

    /** Called by the framework on the transfer's thread. Runs the installation as a
        ProductOperation (the item's held one, or its own, begun here): the hub and sandolo-cli
        both install through here. */
    void finished (juce::URL::DownloadTask* task, bool success) override;

    /** Called by the framework on the transfer's thread. */
    void progress (juce::URL::DownloadTask* task, long long bytesDownloaded, long long totalLength) override;

    /** Mounts a downloaded disk image in the download folder and runs its packages: the update
        path when `installed`, the first-installation path otherwise. Once the installation has
        ended (or failed) the image and its mount folder are removed when the hub made them
        (DownloadFolderRecord), except when a package is still open (installSoftware). Checks first that the
       file has the published length (when one is given) and that every package carries the deployment's
       installer signer; returns false, running nothing, when a check fails. Runs synchronously on the calling
       thread (the transfer's thread in the hub). */
    bool installDownloadedImage (const juce::URL& url, const juce::File& image, bool installed,
                                 const juce::String& publishedLength);

    /** True when an installer file carries the deployment's installer signer by the rule the
        product installers follow: a package itself, or every package inside a disk image (which
        must hold at least one; it is mounted in the download folder for the check and detached
        again). Runs the tools on the calling thread; call it off the message thread. */
    static bool isSignedInstaller (const juce::File& installerFile);

    /** The update path: copies the packages under mountPoint to a new private folder in /tmp
        (first removing those that killed updates left), detaches the image, runs the
        command-line installer with administrator rights once per package and removes the
        folder. Returns false, running no installer, when a package fails the signature check or
        the folder cannot be made. Runs on the calling thread. */
    bool updateSoftware (const juce::String& mountPoint, const juce::String& n);

    /** The first-installation path: opens every package under mountPoint in the installer
        application, one after the other, each once the previous one has ended, then detaches
        the image. Without the installer application each package is opened with its default
        application without waiting: the image stays mounted and stillOpen becomes true. Returns
        false, opening nothing, when a package fails the signature check. Runs on the calling
        thread. */
    bool installSoftware (const juce::String& mountPoint, bool& stillOpen);

    /** How a download failed, as the user is told. */
    enum class DownloadFailure
    {
        transferFailed,   ///< the file did not arrive, and nothing of it is kept
        transferBrokeOff, ///< the file did not arrive; what did is kept for the next download to resume
        installerFailed   ///< the file arrived, but its checks or its installation failed
    };

    /** The translated text telling that a product's download failed, naming the product and
        whether its next download resumes. */
    static juce::String failureMessage (const juce::String& productName, DownloadFailure failure);

    /** Removes from the download folder the images and mount folders the hub made there
        (DownloadFolderRecord) and did not remove when their installation ended: those of
        installations still reading from their image when an earlier run of the hub ended.
        Called when the manager is made, before any installation can run. Any thread. */
    static void removeCreatedFiles();

    /** Called on the message thread once per failed download, after the item is marked failed,
        with the text to show (failureMessage: the product and whether the download resumes).
        The manager shows nothing itself: the hub's product list sets this to tell the user (an
        asynchronous message box titled "Error"); a client without it polls the item's state. */
    std::function<void (const juce::String& message)> onDownloadFailure;

protected:
    /** The text for a failed item, read from its transfer (before the transfer is released). */
    static juce::String failureMessage (const DownloadItem& item);

    /** Reports a failed download (once per failed item, with failureMessage): calls
        onDownloadFailure when set. Message thread. */
    virtual void reportDownloadFailure (const juce::String& message);

private:
    using ItemPtr = std::shared_ptr<DownloadItem>;

    /** Takes the items' transfers, asks them all to stop, then waits for them. Not under mutex_. */
    static void releaseTransfersTogether (const std::vector<ItemPtr>& items);

    ItemPtr findByIdLocked (const juce::String& productId) const;
    ItemPtr findByTaskLocked (juce::URL::DownloadTask* task) const;

    /** Posts "download_progress" to the message thread. Any thread. */
    void postProgress();

    /** The installation of a finished, complete download: the operation (begun here unless
        the item holds one), then the installer unless the receipts show the published version
        already. True when the installer ran. Transfer's thread. */
    bool installUnderOperation (DownloadItem& item, ProductOperation& operation);

    /** Reports every item that ended since the last call; message thread. */
    void reportCompletions();

    CatalogueLookup lookup_;
    ProductOperation::RecordReader records_;
    juce::ActionBroadcaster broadcaster_;

    std::vector<ItemPtr> items_;               ///< every download of this run, in creation order
    std::vector<ItemPtr> retired_;             ///< resigned items whose installation was still running
    mutable ThreadChecks::CheckedMutex mutex_; ///< guards items_ and retired_; never held while a tool runs
    int installationsRunning_ = 0;             ///< finished() calls under way; guarded by mutex_
    std::condition_variable_any installationEnded_; ///< notified under mutex_ when one ends
    std::atomic<bool> quitting_{ false };           ///< set by cancelTransfers: lock waits give up

    /** Lets posted functions tell whether the manager still exists (checked on the message thread). */
    std::shared_ptr<int> alive_{ std::make_shared<int> (0) };

    // No leak detector: the shared manager and its items live until the process ends by design.
    JUCE_DECLARE_NON_COPYABLE (ZylHubDownloader)
};
