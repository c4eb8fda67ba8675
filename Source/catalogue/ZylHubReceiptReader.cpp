#include "ZylHubReceiptReader.h"

#include "InstalledPackageDatabase.h"
#include "InstalledReceiptListing.h"

ZylHubReceiptReader::ZylHubReceiptReader()
    : juce::Thread ("receipt reader")
{
    mWeakSelf = this;
}

ZylHubReceiptReader::~ZylHubReceiptReader()
{
    masterReference.clear();
    signalThreadShouldExit();
    notify();
    stopThread (3000);
}

void ZylHubReceiptReader::read (juce::StringArray packages, Callback whenRead)
{
    {
        const std::lock_guard<std::mutex> lock (mLock);
        mPending = std::move (packages);
        mWaiting.push_back (std::move (whenRead));
        mRequested = true;
    }

    // The thread stays up between reads, waiting to be woken, so a request can never slip in
    // between a read's last look at mRequested and the end of the thread.
    if (! isThreadRunning())
        startThread();

    notify();
}

void ZylHubReceiptReader::run()
{
    while (! threadShouldExit())
    {
        juce::StringArray packages;
        std::vector<Callback> callbacks;

        {
            const std::lock_guard<std::mutex> lock (mLock);

            if (mRequested)
            {
                mRequested = false;
                packages = mPending;
                callbacks.swap (mWaiting);
            }
        }

        if (callbacks.empty())
        {
            wait (-1);
            continue;
        }

        auto records = std::make_shared<Records>();
        const auto listing = InstalledReceiptListing::read();

        for (auto& package : packages)
        {
            if (threadShouldExit())
                return;

            auto record = std::make_shared<InstalledPackageDatabase>();
            record->mPackage = package;
            record->queryWith (listing);
            records->push_back (std::move (record));
        }

        // A request that came in meanwhile may name other packages: its callbacks wait for the
        // next round, these get this one's records.
        juce::MessageManager::callAsync (
            [weak = mWeakSelf, records, callbacks]
            {
                if (weak == nullptr)
                    return;

                for (auto& callback : callbacks)
                    if (callback != nullptr)
                        callback (*records);
            });
    }
}
