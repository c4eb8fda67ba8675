// SandoloDownloadBench URL OUTFILE
//
// Fetches URL into OUTFILE with the transfer the download manager uses (same options: the
// 30-second stall limit, progress reports, partial file and rename) and prints one line:
//
//     seconds=<wall time> bytes=<file size> peak_rss_kib=<peak resident set>
//
// Exit status 0 when the download succeeded, 1 when it failed, 2 on wrong usage.

#include "FileTransfer.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <iostream>

namespace
{
    class Waiter : public juce::URL::DownloadTaskListener
    {
    public:
        void finished (juce::URL::DownloadTask*, bool succeeded) override
        {
            success = succeeded;
            done.signal();
        }

        void progress (juce::URL::DownloadTask*, juce::int64, juce::int64) override { ++reports; }

        juce::WaitableEvent done;
        std::atomic<bool> success{ false };
        std::atomic<int> reports{ 0 };
    };

    long peakResidentKiB()
    {
        rusage usage{};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss; // kibibytes on Linux
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: SandoloDownloadBench URL OUTFILE\n";
        return 2;
    }

    const juce::URL url (juce::String::fromUTF8 (argv[1]));
    const auto target =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));

    Waiter waiter;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto transfer = FileTransfer::create (url, target, &waiter, {});
    if (transfer == nullptr || ! transfer->start())
    {
        std::cerr << "cannot start the download (https, or http to a loopback host only)\n";
        return 1;
    }

    waiter.done.wait (-1);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    transfer.reset();

    std::cout << "seconds=" << seconds << " bytes=" << target.getSize()
              << " peak_rss_kib=" << peakResidentKiB() << std::endl;
    return waiter.success ? 0 : 1;
}
