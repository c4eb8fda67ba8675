#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "FileTransfer.h"
#include "ThreadChecks.h"

#include <atomic>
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
    whole installation on that thread. A transfer writes to a partial file that becomes the target
    only when it has arrived whole. Everything the product list sees is posted to the message
    thread first.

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

        juce::String productId_; ///< the product's identifier; the item's key
        juce::String name_;      ///< the product's name as the hub shows it (the operation lock names it)
        juce::File target_;      ///< the file the installer is written to
        juce::URL url_;          ///< where the installer is fetched from
        std::atomic<int> state_{ stateIdle };
        std::atomic<double> progress_{ 0.0 }; ///< fraction downloaded; negative when the length is unknown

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

        JUCE_DECLARE_NON_COPYABLE (DownloadItem)
    };

    /** What the manager asks the catalogue about a product, by product identifier. The default
        asks ZylHubDatabase; tests may replace it. Each function may be called from any thread. */
    struct CatalogueLookup
    {
        std::function<std::string (const std::string& productId)> url; ///< published installer URL, or empty
        std::function<std::string (const std::string& productId)> length; ///< published byte length, or empty
        std::function<bool (const std::string& productId)>
            installed; ///< whether the product is installed now

        /** What the receipts say now, read again (not the catalogue's last reading), against the
            published version; when not given, `installed` answers and nothing counts as current. */
        enum class Receipt
        {
            notInstalled,
            outdated,
            current
        };
        std::function<Receipt (const std::string& productId)> receiptNow = {};

        /** The product's name as the hub shows it; unset: the identifier stands for it. */
        std::function<std::string (const std::string& productId)> name = {};
    };

    /** What the ChangeLog record of an installation needs, by product identifier (which the
        record names). The default reads the receipts; tests may leave it empty. Called on the
        transfer's thread. */
    struct ReceiptLookup
    {
        /** The installed version as the receipts give it at this moment (read afresh, not the
            catalogue's record), or empty when not installed; unset: versions are not logged. */
        std::function<std::string (const std::string& productId)> receiptVersion;
    };

    /** Whether a product is still offered, by product identifier; any thread. */
    using OfferedCheck = std::function<bool (const std::string& productId)>;

    /** Both clean the partial files that transfers of an earlier hub or command left in the
        download folder (FileTransfer::removeAbandonedPartialFiles): those that can be resumed
        stay, unless a week old or of a product no longer offered; running transfers of other
        processes keep theirs. Message thread. */
    ZylHubDownloader();

    /** receipts gives what the change record needs (none: versions are not recorded);
        offered tells which products' partial downloads to keep; none keeps every product's. The
        default constructor keeps those of the catalogue's products. */
    explicit ZylHubDownloader (CatalogueLookup lookup, ReceiptLookup receipts = {},
                               const OfferedCheck& offered = nullptr);
    ~ZylHubDownloader() override;

    /** The shared manager, created on first use and never destroyed. */
    static ZylHubDownloader* getInstance();

    /** Creates the item of a product (replacing a failed one) without starting it; returns null
        when the product already has an item that is not in stateFailed. Call on the message thread;
        the item stays valid until resignDownload or its replacement. */
    DownloadItem* applyDownload (const juce::String& productId);

    /** Releases the item of that product, stopping its transfer. Safe while the item's installation
        runs: the item is then released once the installation has returned. Call on the message
        thread. */
    void resignDownload (const juce::String& productId);

    /** Cancels every transfer that is still receiving data, keeping its partial file for the
        next download of the product to resume; items whose installation runs are left alone.
        Called when the hub quits. Message thread. */
    void cancelTransfers();

    /** How long a transfer may receive nothing before it fails; tests shorten it. Set it before
        applyDownload. */
    int stallTimeoutMs = 30000;

    /** The item of that product identifier, or null. Call on the message thread. */
    DownloadItem* find (const std::string& productId) const;

    /** Sends "download_progress" and "download_completed"; messages arrive on the message thread. */
    juce::ActionBroadcaster& getBroadcaster() { return broadcaster_; }

    /** Called by the framework on the transfer's thread. Runs the installation and records it
        in the ChangeLog: the hub and sandolo-cli both install through here. */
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

    /** Removes from the download folder the images and mount folders the hub made there
        (DownloadFolderRecord) and did not remove when their installation ended: those of
        installations still reading from their image when an earlier run of the hub ended.
        Called when the manager is made, before any installation can run. Any thread. */
    static void removeCreatedFiles();

    /** Called on the message thread once per failed download, after the item is marked failed.
        The manager shows nothing itself: the hub's product list sets this to tell the user (an
        asynchronous message box titled "Error"); a client without it polls the item's state. */
    std::function<void()> onDownloadFailure;

protected:
    /** Reports a failed download (once per failed item): calls onDownloadFailure when set.
        Message thread. */
    virtual void reportDownloadFailure();

    /** Whether the installation of a finished download takes the per-user OperationLock first
        (and then looks at the receipts again, so that what another client installed meanwhile is
        not installed twice). True in the hub; a client that holds the lock itself around the
        whole download says false. Any thread. */
    virtual bool installsUnderOperationLock() const { return true; }

private:
    using ItemPtr = std::shared_ptr<DownloadItem>;

    /** Takes the items' transfers, asks them all to stop, then waits for them. Not under mutex_. */
    static void releaseTransfersTogether (const std::vector<ItemPtr>& items);

    ItemPtr findByIdLocked (const juce::String& productId) const;
    ItemPtr findByTaskLocked (juce::URL::DownloadTask* task) const;

    /** Posts "download_progress" to the message thread. Any thread. */
    void postProgress();

    /** Records one installation's outcome in the ChangeLog. Transfer's thread. */
    void recordChange (const std::string& productId, const juce::String& before, const juce::String& after,
                       bool installerRan, bool downloaded);

    /** Reports every item that ended since the last call; message thread. */
    void reportCompletions();

    CatalogueLookup lookup_;
    ReceiptLookup receipts_;
    juce::ActionBroadcaster broadcaster_;

    std::vector<ItemPtr> items_;               ///< every download of this run, in creation order
    std::vector<ItemPtr> retired_;             ///< resigned items whose installation was still running
    mutable ThreadChecks::CheckedMutex mutex_; ///< guards items_ and retired_; never held while a tool runs

    /** Lets posted functions tell whether the manager still exists (checked on the message thread). */
    std::shared_ptr<int> alive_{ std::make_shared<int> (0) };

    // No leak detector: the shared manager and its items live until the process ends by design.
    JUCE_DECLARE_NON_COPYABLE (ZylHubDownloader)
};
