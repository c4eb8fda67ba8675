#include "HubDownloadProbe.h"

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

        void finished (juce::URL::DownloadTask*, bool success) override
        {
            endedAt = juce::Time::getMillisecondCounterHiRes();
            succeeded = success;
            ended = true;
        }

        void progress (juce::URL::DownloadTask* task, long long downloaded, long long total) override
        {
            manager.progress (task, downloaded, total);
        }

        ZylHubDownloader& manager;
        std::atomic<bool> ended{ false }, succeeded{ false };
        std::atomic<double> endedAt{ 0.0 };
    };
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

    item->target_.deleteFile();
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();

    if (! item->startDownload (&timer))
    {
        result.error = "the transfer did not start";
        return result;
    }

    const auto deadline = startedAt + timeoutSeconds * 1000.0;

    while (! timer.ended && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    result.ok = timer.ended && timer.succeeded;
    result.seconds =
        ((timer.ended ? timer.endedAt.load() : juce::Time::getMillisecondCounterHiRes()) - startedAt) /
        1000.0;
    result.bytes = item->target_.getSize();
    if (! result.ok)
        result.error = timer.ended ? "the transfer failed" : "the transfer did not end in time";

    const auto target = item->target_;
    manager.resignDownload ("Bench Download");
    target.deleteFile();
    return result;
}
