/*
 * Measures the hub's download manager against one URL. download() times a whole transfer, and
 * downloadBrokenHalfWay() cancels a transfer once half the bytes have arrived, then counts what a
 * second transfer still fetches. Each builds a ZylHubDownloader whose catalogue lookup answers
 * every name with that URL. Each then starts the item with a listener that records the end in
 * atomics, and pumps the message loop until the listener reports the end or the deadline passes.
 * The paths that reach the end delete the target file before returning.
 */
#include "HubDownloadProbe.h"

#include "FileTransfer.h"
#include "ZylHubDownloader.h"

#include <atomic>

namespace
{
    /** Forwards the progress to the download manager and notes when the transfer ends. The end is
        not forwarded: the manager would go on to install the file, which is not measured here. */
    class TransferTimer : public juce::URL::DownloadTaskListener
    {
    public:
        explicit TransferTimer (ZylHubDownloader& managerToUse)
            : manager (managerToUse)
        {
        }

        // The time is stored before ended, so a waiter that sees ended true also reads the endedAt
        // just written.
        void finished (juce::URL::DownloadTask*, bool success) override
        {
            endedAt = juce::Time::getMillisecondCounterHiRes();
            succeeded = success;
            ended = true;
        }

        // The call is forwarded so the manager still sees progress. halfWay turns true once
        // downloaded reaches half the total, e.g. 500 of 1000, and never while the total is
        // unknown (0 or less).
        void progress (juce::URL::DownloadTask* task, long long downloaded, long long total) override
        {
            manager.progress (task, downloaded, total);
            if (total > 0 && downloaded * 2 >= total)
                halfWay = true;
        }

        ZylHubDownloader& manager;
        std::atomic<bool> ended{ false }, succeeded{ false }, halfWay{ false };
        std::atomic<double> endedAt{ 0.0 };
    };

    /** Forwards nothing: notes what the transfer fetched when it ends. */
    class FetchCounter : public juce::URL::DownloadTaskListener
    {
    public:
        // The count leaves out the bytes the transfer resumed from, so after a resume it holds
        // only new bytes. A task that is not a FileTransfer leaves it at 0.
        void finished (juce::URL::DownloadTask* task, bool success) override
        {
            if (auto* transfer = dynamic_cast<FileTransfer*> (task))
                fetched = transfer->getLengthDownloaded() - transfer->getResumedFrom();
            succeeded = success;
            ended = true;
        }

        std::atomic<bool> ended{ false }, succeeded{ false };
        std::atomic<juce::int64> fetched{ 0 };
    };

    // Whatever name the manager asks about resolves to this URL, with no known length and never
    // counted as installed.
    ZylHubDownloader::CatalogueLookup lookupOf (const juce::URL& url)
    {
        const auto address = url.toString (true).toStdString();
        ZylHubDownloader::CatalogueLookup lookup;
        lookup.url = [address] (const std::string&) { return address; };
        lookup.length = [] (const std::string&) { return std::string(); };
        lookup.installed = [] (const std::string&) { return false; };
        return lookup;
    }

    // Adds up the sizes of the files directly in the folder whose names mark them as partial
    // transfers, without following links.
    juce::int64 partialBytesIn (const juce::File& folder)
    {
        juce::int64 bytes = 0;
        for (auto& file :
             folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if (FileTransfer::isPartialFileName (file.getFileName()))
                bytes += file.getSize();
        return bytes;
    }
} // namespace

HubDownloadProbe::Measurement HubDownloadProbe::download (const juce::URL& url, double timeoutSeconds)
{
    const auto address = url.toString (true).toStdString();

    ZylHubDownloader::CatalogueLookup lookup;
    lookup.url = [address] (const std::string&) { return address; };
    lookup.length = [] (const std::string&) { return std::string(); };
    lookup.installed = [] (const std::string&) { return false; };

    ZylHubDownloader manager (lookup);
    TransferTimer timer (manager);
    Measurement result;

    auto* item = manager.applyDownload ("Bench Download");
    if (item == nullptr)
    {
        result.error = "the download manager refused the download";
        return result;
    }

    // Removes any earlier file at the target, so the size read at the end belongs to this transfer
    // alone.
    item->target_.deleteFile();
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();

    if (! item->startDownload (&timer))
    {
        result.error = "the transfer did not start";
        return result;
    }

    const auto deadline = startedAt + timeoutSeconds * 1000.0;

    // Each slice of the message loop lasts at most 20 ms, letting callbacks sent to the message
    // thread run while this waits.
    while (! timer.ended && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    result.ok = timer.ended && timer.succeeded;
    // Without an end, the time runs up to now, so a timeout reports about timeoutSeconds.
    result.seconds =
        ((timer.ended ? timer.endedAt.load() : juce::Time::getMillisecondCounterHiRes()) - startedAt) /
        1000.0;
    result.bytes = item->target_.getSize();
    if (! result.ok)
        result.error = timer.ended ? "the transfer failed" : "the transfer did not end in time";

    // The target is copied first, so the file can still be deleted once the item is resigned.
    const auto target = item->target_;
    manager.resignDownload ("Bench Download");
    target.deleteFile();
    return result;
}

HubDownloadProbe::ResumeMeasurement HubDownloadProbe::downloadBrokenHalfWay (const juce::URL& url,
                                                                             double timeoutSeconds)
{
    ResumeMeasurement result;
    // One deadline covers both transfers, so the second gets only the time the first left over.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    juce::File target;

    {
        // This first manager lives only in this block, so it is destroyed before the second one is
        // built.
        ZylHubDownloader manager (lookupOf (url));
        TransferTimer timer (manager);
        auto* item = manager.applyDownload ("Bench Download");
        if (item == nullptr || ! item->startDownload (&timer))
        {
            result.error = "the first transfer did not start";
            return result;
        }
        target = item->target_;
        // The short 5 ms slices let the cancel follow soon after the half-way point.
        while (! timer.halfWay && ! timer.ended && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (! timer.halfWay)
        {
            result.error = "the first transfer did not reach half-way";
            return result;
        }
        // What a hub that quits does with its transfers.
        manager.cancelTransfers();
        // Read after the cancel: the bytes kept in partial files beside the target.
        result.fetchedBeforeBreak = partialBytesIn (target.getParentDirectory());
    }

    // A fresh manager for the same URL, whose transfer is counted by FetchCounter in bytes beyond
    // any resumed start.
    ZylHubDownloader manager (lookupOf (url));
    FetchCounter counter;
    auto* item = manager.applyDownload ("Bench Download");
    if (item == nullptr || ! item->startDownload (&counter))
    {
        result.error = "the second transfer did not start";
        return result;
    }
    while (! counter.ended && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // fetchedAfter set against fetchedBeforeBreak shows how much of the kept part was fetched
    // again, and bytes is the size of the finished file.
    result.ok = counter.ended && counter.succeeded;
    result.fetchedAfter = counter.fetched;
    result.bytes = target.getSize();
    if (! result.ok)
        result.error =
            counter.ended ? "the second transfer failed" : "the second transfer did not end in time";
    manager.resignDownload ("Bench Download");
    target.deleteFile();
    return result;
}
