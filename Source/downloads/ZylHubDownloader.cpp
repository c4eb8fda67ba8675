#include "ZylHubDownloader.h"

#include "ActionMessage.h"
#include "CDataSource.h"
#include "ChangeLog.h"
#include "DebugLog.h"
#include "InstalledPackageBase.h"
#include "InstalledPackageCreator.h"
#include "OperationLock.h"
#include "ZylHubDatabase.h"
#include "DownloadFolderRecord.h"
#include "InstallerTools.h"
#include "ToolRunner.h"
#include "ZylHubFilePath.h"

#include <algorithm>

namespace
{
    ZylHubDownloader::CatalogueLookup catalogueLookup()
    {
        ZylHubDownloader::CatalogueLookup lookup;
        lookup.url = [] (const std::string& productId)
        {
            auto* catalogue = ZylHubDatabase::getInstanceWithoutCreating();
            return catalogue != nullptr
                       ? catalogue->downloadItemInfo (productId, juce::String (DataSourceItemKeyURL))
                       : std::string();
        };
        lookup.length = [] (const std::string& productId)
        {
            auto* catalogue = ZylHubDatabase::getInstanceWithoutCreating();
            return catalogue != nullptr
                       ? catalogue->downloadItemInfo (productId, juce::String (DataSourceItemKeySize))
                       : std::string();
        };
        lookup.installed = [] (const std::string& productId)
        {
            auto* catalogue = ZylHubDatabase::getInstanceWithoutCreating();
            return catalogue != nullptr && catalogue->isInstalled (productId);
        };
        lookup.receiptNow = [] (const std::string& productId)
        {
            using Receipt = ZylHubDownloader::CatalogueLookup::Receipt;
            auto* catalogue = ZylHubDatabase::getInstanceWithoutCreating();
            if (catalogue == nullptr || catalogue->productIndex (productId) < 0)
                return Receipt::notInstalled;
            const auto record = InstalledPackageCreator::create (productId);
            if (record == nullptr || ! record->mInstalled)
                return Receipt::notInstalled;
            const auto latest =
                catalogue->downloadItemInfo (productId, juce::String (DataSourceItemKeyVersion));
            return ZylHubDatabase::hasNewerPublished (record.get(), latest) ? Receipt::outdated
                                                                            : Receipt::current;
        };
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

    ZylHubDownloader::ReceiptLookup receiptLookup()
    {
        ZylHubDownloader::ReceiptLookup lookup;
        lookup.receiptVersion = [] (const std::string& productId)
        {
            if (! isCatalogueProduct (productId))
                return std::string();
            auto record = InstalledPackageCreator::create (productId);
            return record != nullptr && record->mInstalled ? record->mVersion.toStdString() : std::string();
        };
        return lookup;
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
    : ZylHubDownloader (catalogueLookup(), receiptLookup(), &isCatalogueProduct)
{
}

ZylHubDownloader::ZylHubDownloader (CatalogueLookup lookup, ReceiptLookup receipts,
                                    const OfferedCheck& offered)
    : lookup_ (std::move (lookup))
    , receipts_ (std::move (receipts))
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

ZylHubDownloader::DownloadItem* ZylHubDownloader::applyDownload (const juce::String& productId)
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
    item->transferOptions_.expectedLength = publishedLength (lookup_.length (key));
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

    const auto productId = item->productId_.toStdString();
    auto receiptVersion = [this, &productId]
    {
        return juce::String::fromUTF8 (receipts_.receiptVersion ? receipts_.receiptVersion (productId).c_str()
                                                                : "");
    };
    auto versionBefore = receiptVersion();
    const auto downloaded = ok;

    if (ok)
    {
        // The framework reports progress only before each read, so the last report of a small
        // file stays below 1; the row shows busy stripes while the installer runs only once the
        // item says the file is complete.
        item->progress_ = 1.0;
        postProgress();

        // Another client (sandolo-cli, a second hub) installing at the same time would share the
        // mount point and run a second installer over this one. The lock is waited for here, on
        // the transfer thread, while the row shows the busy stripes; a hub that is quitting stops
        // waiting and installs nothing.
        OperationLock lock;
        auto receipt = CatalogueLookup::Receipt::notInstalled;
        auto installed = lookup_.installed (productId);
        if (installsUnderOperationLock())
        {
            const auto outcome =
                lock.take (item->name_, [] { return ! juce::Thread::currentThreadShouldExit(); });
            if (outcome == OperationLock::Outcome::busy)
                ok = false;
            else if (outcome == OperationLock::Outcome::failed)
                DebugLog::write ("installing without the operation lock: " + lock.getProblem());

            if (ok && lookup_.receiptNow)
            {
                receipt = lookup_.receiptNow (productId);
                installed = receipt != CatalogueLookup::Receipt::notInstalled;
            }
        }

        // Under the lock, what another client changed meanwhile is not recorded as this hub's change.
        versionBefore = receiptVersion();

        // What another client installed while this one downloaded is not installed again.
        if (ok && receipt != CatalogueLookup::Receipt::current)
        {
            auto length = juce::String::fromUTF8 (lookup_.length (productId).c_str());
            ok = installDownloadedImage (item->url_, item->target_, installed, length);
        }
    }

    recordChange (productId, versionBefore, ok ? receiptVersion() : versionBefore, ok, downloaded);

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
}

void ZylHubDownloader::recordChange (const std::string& productId, const juce::String& before,
                                     const juce::String& after, bool installerRan, bool downloaded)
{
    ChangeLog::Change change;
    change.productId = juce::String::fromUTF8 (productId.c_str());
    change.versionBefore = before;
    change.versionAfter = after;

    if (! installerRan)
    {
        change.result = "failed";
        change.reason = downloaded ? "the installer failed its checks or could not be mounted"
                                   : "the installer could not be downloaded";
    }
    else if (! receipts_.receiptVersion)
        change.result = "installed";
    else if (after.isEmpty())
    {
        change.result = "failed";
        change.reason = "the installer ran, but the product is not installed";
    }
    else
        change.result = before.isEmpty() ? "installed" : (before == after ? "unchanged" : "updated");

    ChangeLog::record (change);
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

    // Each release waits for a transfer thread that has already returned from finished().
    for (auto& item : ended)
        item->releaseTask().reset();
    for (auto& item : released)
        item->releaseTask().reset();

    for (int i = 0; i < failures; ++i)
        reportDownloadFailure();

    // A failed row still shows its progress bar; it is rebuilt with its button again.
    if (failures > 0)
        ActionMessage::send (broadcaster_, ActionMessage::Kind::downloadProgress);
    for (int i = 0; i < completions; ++i)
        ActionMessage::send (broadcaster_, ActionMessage::Kind::downloadCompleted);
}

void ZylHubDownloader::reportDownloadFailure()
{
    if (onDownloadFailure != nullptr)
        onDownloadFailure();
}
