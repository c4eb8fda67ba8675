#include "ZylHubDownloader.h"

#include "ActionMessage.h"
#include "CDataSource.h"
#include "DebugLog.h"
#include "InstalledPackageBase.h"
#include "OperationLock.h"
#include "ZylHubDatabase.h"
#include "DownloadFolderRecord.h"
#include "InstallerTools.h"
#include "ToolRunner.h"
#include "ZylHubFilePath.h"

#include <algorithm>

namespace
{
    /** The catalogue's answers, asked on the message thread when an item is made. */
    ZylHubDownloader::CatalogueLookup catalogueLookup()
    {
        auto published = [] (const juce::String& key)
        {
            return [key] (const std::string& productId)
            {
                auto* catalogue = ZylHubDatabase::getInstanceWithoutCreating();
                return catalogue != nullptr ? catalogue->downloadItemInfo (productId, key) : std::string();
            };
        };

        ZylHubDownloader::CatalogueLookup lookup;
        lookup.url = published (DataSourceItemKeyURL);
        lookup.length = published (DataSourceItemKeySize);
        lookup.version = published (DataSourceItemKeyVersion);
        lookup.sha256 = published (DataSourceItemKeySha256);
        lookup.name = [] (const std::string& productId)
        {
            for (const auto& row : ZylHubDatabase::QmVsts())
                if (row.installerId == productId)
                    return row.name;
            return productId;
        };
        return lookup;
    }

    /** True for the products of the catalogue's table, whose downloads a later run may resume. */
    bool isCatalogueProduct (const std::string& productId)
    {
        const auto& rows = ZylHubDatabase::QmVsts();
        return std::any_of (rows.begin(), rows.end(),
                            [&] (const ZylHubDatabase::ProductRow& row)
                            { return row.installerId == productId; });
    }

    /** The child of the download folder with that name, or the folder itself when the name would
        not name a plain file directly inside it (so that a transfer into it cannot start). */
    juce::File childOfDownloadFolder (const juce::String& name)
    {
        auto child = ZylHubFilePath::plainChildOfDownloadFolder (name);
        return child != juce::File() ? child : ZylHubFilePath::downloadFolderPath();
    }

    /** The feed's length as a byte count, or -1 when it gives none that is one. */
    juce::int64 publishedLength (const std::string& text)
    {
        auto length = juce::String::fromUTF8 (text.c_str()).trim();
        if (length.isEmpty() || length.length() > 18 || ! length.containsOnly ("0123456789"))
            return -1;
        return length.getLargeIntValue();
    }

    bool isDirectlyInsideDownloadFolder (const juce::File& file)
    {
        auto name = file.getFileName();
        return name.isNotEmpty() && name != "." && name != ".." &&
               file.getParentDirectory() == ZylHubFilePath::downloadFolderPath();
    }
} // namespace

//==============================================================================
ZylHubDownloader::DownloadItem::DownloadItem (const juce::String& productId, const juce::String& name,
                                              const juce::URL& url, const juce::File& target)
    : productId_ (productId)
    , name_ (name)
    , target_ (target)
    , url_ (url)
{
}

ZylHubDownloader::DownloadItem::~DownloadItem()
{
    // The task's destructor waits for its thread; what it left half written stays only when a
    // later download can resume it.
    activeTask_ = nullptr;
    task_.reset();
}

bool ZylHubDownloader::DownloadItem::startDownload (juce::URL::DownloadTaskListener* listener)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    releaseTask().reset();

    auto transfer = isDirectlyInsideDownloadFolder (target_) && ! url_.isEmpty()
                        ? FileTransfer::create (url_, target_, listener, transferOptions_)
                        : nullptr;

    // The item holds the task and its state before the thread runs, so that every callback finds
    // the item, and a transfer that ends at once is not overwritten as still downloading.
    auto* started = transfer.get();
    task_ = std::move (transfer);
    activeTask_ = started;
    state_ = stateDownloading;

    if (started == nullptr || ! started->start())
    {
        releaseTask().reset();
        state_ = stateIdle;
        return false;
    }
    return true;
}

std::unique_ptr<juce::URL::DownloadTask> ZylHubDownloader::DownloadItem::releaseTask()
{
    activeTask_ = nullptr;
    return std::move (task_);
}

//==============================================================================
ZylHubDownloader::ZylHubDownloader()
    : ZylHubDownloader (catalogueLookup(), ProductOperation::tableReader(), &isCatalogueProduct)
{
}

ZylHubDownloader::ZylHubDownloader (CatalogueLookup lookup, ProductOperation::RecordReader records,
                                    const OfferedCheck& offered)
    : lookup_ (std::move (lookup))
    , records_ (records ? std::move (records)
                        : [] (const juce::String&) { return std::unique_ptr<InstalledPackageBase>(); })
{
    FileTransfer::removeAbandonedPartialFiles (
        ZylHubFilePath::downloadFolderPath(), [&offered] (const FileTransfer::ResumeRecord& record)
        { return offered == nullptr || offered (record.owner.toStdString()); });
    removeCreatedFiles();
}

void ZylHubDownloader::removeCreatedFiles()
{
    // Another client at work may still need its image: what it made is left for a later start.
    OperationLock lock;
    if (lock.tryTake ("") == OperationLock::Outcome::busy)
        return;

    DownloadFolderRecord::removeAll (
        ZylHubFilePath::downloadFolderPath(),
        [] (const juce::File& folder) {
            ToolRunner::run (InstallerTools::hdiutil(), { "detach", folder.getFullPathName() });
        });
}

ZylHubDownloader::~ZylHubDownloader()
{
    std::vector<ItemPtr> items, retired;
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        items.swap (items_);
        retired.swap (retired_);
    }
    // Releasing the items waits for their transfers' threads; the lock must be free meanwhile.
    items.insert (items.end(), retired.begin(), retired.end());
    releaseTransfersTogether (items);
}

ZylHubDownloader* ZylHubDownloader::getInstance()
{
    static auto* instance = new ZylHubDownloader();
    return instance;
}

ZylHubDownloader::ItemPtr ZylHubDownloader::findByIdLocked (const juce::String& productId) const
{
    SANDOLO_ASSERT_HELD (mutex_);
    for (auto& item : items_)
        if (item->productId_ == productId)
            return item;
    return {};
}

ZylHubDownloader::DownloadItem* ZylHubDownloader::applyDownload (const juce::String& productId,
                                                                 ProductOperation* heldOperation)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        auto existing = findByIdLocked (productId);
        if (existing != nullptr && existing->state_ != stateFailed)
            return nullptr;
    }

    // The catalogue lookup may wait for a refresh; it is made without the manager's lock.
    const auto key = productId.toStdString();
    juce::URL link (juce::String::fromUTF8 (lookup_.url (key).c_str()));
    auto address = link.toString (false);
    auto lastPathComponent =
        address.containsChar ('/') ? address.fromLastOccurrenceOf ("/", false, true) : address;

    ZylHubFilePath::createDownloadFolderIfNeeded();
    const auto name =
        lookup_.name != nullptr ? juce::String::fromUTF8 (lookup_.name (key).c_str()) : productId;
    auto item =
        std::make_shared<DownloadItem> (productId, name, link, childOfDownloadFolder (lastPathComponent));
    // Everything the installation needs of the catalogue is kept now: it runs on the transfer's
    // thread, which never uses the catalogue.
    item->publishedLength_ = juce::String::fromUTF8 (lookup_.length (key).c_str());
    if (lookup_.version)
        item->publishedVersion_ = juce::String::fromUTF8 (lookup_.version (key).c_str());
    item->heldOperation_ = heldOperation;
    item->transferOptions_.expectedLength = publishedLength (item->publishedLength_.toStdString());
    // Checked by the transfer before the file takes the target's name: nothing mounts an image
    // whose content is not the published one.
    if (lookup_.sha256 != nullptr)
        item->transferOptions_.expectedSha256 = juce::String::fromUTF8 (lookup_.sha256 (key).c_str());
    item->transferOptions_.stallTimeoutMs = stallTimeoutMs;
    // A broken download of this product and address continues where it stopped.
    item->transferOptions_.resumable = true;
    item->transferOptions_.owner = productId;

    ItemPtr replaced;
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        auto existing = std::find_if (items_.begin(), items_.end(),
                                      [&] (const ItemPtr& i) { return i->productId_ == productId; });
        if (existing != items_.end())
        {
            replaced = std::move (*existing);
            items_.erase (existing);
        }
        items_.push_back (item);
    }
    return item.get();
}

void ZylHubDownloader::resignDownload (const juce::String& productId)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    ItemPtr released;
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        auto it = std::find_if (items_.begin(), items_.end(),
                                [&] (const ItemPtr& i) { return i->productId_ == productId; });
        if (it == items_.end())
            return;

        released = std::move (*it);
        items_.erase (it);

        // An installation still running keeps the item; the completion that follows it releases it.
        if (released->installing_)
        {
            retired_.push_back (std::move (released));
            return;
        }
    }
    released->releaseTask().reset();
}

void ZylHubDownloader::cancelTransfers()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // An installation still waiting for another client gives up: the hub is going.
    quitting_ = true;

    std::vector<ItemPtr> downloading;
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        for (auto& item : items_)
            if (item->state_ == stateDownloading && ! item->installing_)
            {
                // A transfer that ends meanwhile no longer finds its item, so it installs nothing.
                item->activeTask_ = nullptr;
                downloading.push_back (item);
            }
    }
    releaseTransfersTogether (downloading);
    for (auto& item : downloading)
        item->state_ = stateIdle;
}

void ZylHubDownloader::releaseTransfersTogether (const std::vector<ItemPtr>& items)
{
    // Each transfer notices a stop only at its next progress call (up to a second apart on a
    // silent connection): ask them all first, so quitting waits for the slowest, not their sum.
    std::vector<std::unique_ptr<juce::URL::DownloadTask>> tasks;
    for (auto& item : items)
        if (auto task = item->releaseTask())
        {
            if (auto* transfer = dynamic_cast<FileTransfer*> (task.get()))
                transfer->cancel();
            tasks.push_back (std::move (task));
        }
    tasks.clear();
}

ZylHubDownloader::DownloadItem* ZylHubDownloader::find (const std::string& productId) const
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
    return findByIdLocked (juce::String::fromUTF8 (productId.c_str())).get();
}

ZylHubDownloader::ItemPtr ZylHubDownloader::findByTaskLocked (juce::URL::DownloadTask* task) const
{
    SANDOLO_ASSERT_HELD (mutex_);
    for (auto& item : items_)
        if (item->activeTask_ == task)
            return item;
    return {};
}

void ZylHubDownloader::progress (juce::URL::DownloadTask* task, long long bytesDownloaded,
                                 long long totalLength)
{
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        auto item = findByTaskLocked (task);
        if (item == nullptr)
            return;
        // Without a length the fraction is negative (the list shows busy stripes) from the first call.
        item->progress_ = totalLength > 0 ? (double)bytesDownloaded / (double)totalLength : -1.0;
    }

    postProgress();
}

void ZylHubDownloader::postProgress()
{
    juce::MessageManager::callAsync (
        [this, alive = std::weak_ptr<int> (alive_)]
        {
            if (alive.lock() != nullptr)
                ActionMessage::send (broadcaster_, ActionMessage::Kind::downloadProgress);
        });
}

void ZylHubDownloader::finished (juce::URL::DownloadTask* task, bool success)
{
    ItemPtr item;
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        item = findByTaskLocked (task);
        if (item == nullptr)
            return;
        item->installing_ = true;
        ++installationsRunning_;
    }

    // The framework reports an error page as a successful transfer; only a 2xx answer is an installer.
    auto ok = success && task->statusCode() >= 200 && task->statusCode() < 300;

    // Whatever a successful transfer wrote (an image, or an error page) is the hub's own file,
    // to be removed once its installation has ended (installDownloadedImage) or at once when it
    // is no installer.
    if (success && isDirectlyInsideDownloadFolder (item->target_))
    {
        DownloadFolderRecord::add (item->target_);
        if (! ok)
            DownloadFolderRecord::remove (item->target_);
    }

    // The item's own operation, or the one its client began before the download.
    std::unique_ptr<ProductOperation> ownOperation;
    if (item->heldOperation_ == nullptr)
        ownOperation = std::make_unique<ProductOperation> (item->name_, records_);
    auto& operation = item->heldOperation_ != nullptr ? *item->heldOperation_ : *ownOperation;

    if (ok)
        ok = installUnderOperation (*item, operation);
    else
        operation.fail ("the installer could not be downloaded");

    // The other clients may go on once the change is recorded.
    ownOperation = nullptr;

    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        item->state_ = ok ? stateInstallerRan : stateDownloadFailed;
        item->installing_ = false;
    }

    juce::MessageManager::callAsync (
        [this, alive = std::weak_ptr<int> (alive_)]
        {
            if (alive.lock() != nullptr)
                reportCompletions();
        });

    // The last thing this thread does here: a hub waiting to quit may end the process once told.
    std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
    --installationsRunning_;
    installationEnded_.notify_all();
}

bool ZylHubDownloader::installUnderOperation (DownloadItem& item, ProductOperation& operation)
{
    // The framework reports progress only before each read, so the last report of a small file
    // stays below 1; the row shows busy stripes while the installer runs only once the item says
    // the file is complete.
    item.progress_ = 1.0;
    postProgress();

    // Another client (sandolo-cli, a second hub) installing at the same time would share the
    // mount point and run a second installer over this one. The lock is waited for here, on the
    // transfer thread, while the row shows the busy stripes; a hub that is quitting stops waiting
    // and installs nothing.
    auto start = ProductOperation::Start::ready;
    if (item.heldOperation_ == nullptr)
    {
        ProductOperation::Waiting waiting;
        waiting.keepWaiting = [this] { return ! quitting_ && ! juce::Thread::currentThreadShouldExit(); };
        start = operation.begin (waiting);
        if (start == ProductOperation::Start::busy)
        {
            operation.fail ("the hub quit while waiting for another installation, update or removal to end");
            return false;
        }
        if (start == ProductOperation::Start::failed)
            DebugLog::write ("installing without the operation lock: " + operation.getProblem());
    }

    const auto productId = item.productId_.toStdString();
    const auto installed = operation.record() != nullptr
                               ? operation.isInstalled()
                               : lookup_.installed != nullptr && lookup_.installed (productId);

    // What another client installed while this one downloaded is not installed again.
    if (start == ProductOperation::Start::ready && operation.isInstalled() &&
        ! ZylHubDatabase::hasNewerPublished (operation.record(), item.publishedVersion_.toStdString()))
    {
        operation.install ([] { return true; });
        return true;
    }

    bool ran = false;
    operation.install (
        [&]
        {
            ran = installDownloadedImage (item.url_, item.target_, installed, item.publishedLength_);
            return ran;
        });
    return ran;
}

void ZylHubDownloader::waitForInstallations()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    std::unique_lock<ThreadChecks::CheckedMutex> lock (mutex_);
    installationEnded_.wait (lock, [this] { return installationsRunning_ == 0; });
}

void ZylHubDownloader::reportCompletions()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    int failures = 0, completions = 0;
    std::vector<ItemPtr> ended, released;
    {
        std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex_);
        for (auto& item : items_)
        {
            if (item->state_ == stateDownloadFailed)
            {
                item->state_ = stateFailed;
                ended.push_back (item);
                ++failures;
            }
            else if (item->state_ == stateInstallerRan)
            {
                item->state_ = stateDone;
                ended.push_back (item);
                ++completions;
            }
        }

        for (auto it = retired_.begin(); it != retired_.end();)
        {
            if (! (*it)->installing_)
            {
                released.push_back (std::move (*it));
                it = retired_.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // What each failure was is read from its transfer before the transfer goes.
    juce::StringArray failureMessages;
    for (auto& item : ended)
        if (item->state_ == stateFailed)
            failureMessages.add (failureMessage (*item));

    // Each release waits for a transfer thread that has already returned from finished().
    for (auto& item : ended)
        item->releaseTask().reset();
    for (auto& item : released)
        item->releaseTask().reset();

    for (const auto& message : failureMessages)
        reportDownloadFailure (message);

    // A failed row still shows its progress bar; it is rebuilt with its button again.
    if (failures > 0)
        ActionMessage::send (broadcaster_, ActionMessage::Kind::downloadProgress);
    for (int i = 0; i < completions; ++i)
        ActionMessage::send (broadcaster_, ActionMessage::Kind::downloadCompleted);
}

juce::String ZylHubDownloader::failureMessage (const DownloadItem& item)
{
    auto failure = DownloadFailure::transferFailed;

    if (auto* task = item.task_.get(); task != nullptr && ! task->hadError())
        failure = DownloadFailure::installerFailed;
    else if (auto* transfer = dynamic_cast<FileTransfer*> (task);
             transfer != nullptr && transfer->getPartialFile().existsAsFile())
        failure = DownloadFailure::transferBrokeOff;

    return failureMessage (item.name_, failure);
}

juce::String ZylHubDownloader::failureMessage (const juce::String& productName, DownloadFailure failure)
{
    switch (failure)
    {
        case DownloadFailure::transferBrokeOff:
            return juce::translate ("Cannot download the file") + "\n\n" +
                   juce::translate ("The download of %s broke off. Download it again to resume where it "
                                    "stopped.")
                       .replace ("%s", productName);
        case DownloadFailure::installerFailed:
            return juce::translate ("%s was downloaded, but its installer could not be checked or opened. "
                                    "Please try again.")
                .replace ("%s", productName);
        case DownloadFailure::transferFailed:
            break;
    }

    return juce::translate ("Cannot download the file") + "\n\n" +
           juce::translate ("The download of %s failed and will start from the beginning next time. Please "
                            "check your connection and try again.")
               .replace ("%s", productName);
}

void ZylHubDownloader::reportDownloadFailure (const juce::String& message)
{
    if (onDownloadFailure != nullptr)
        onDownloadFailure (message);
}
