#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class InstalledPackageDatabase;

/** Reads the installed state of a set of packages again, on a thread of its own, and hands the
    fresh records to the message thread: after an installation the window keeps running while the
    receipt tool answers.

    Requests made while a read runs are merged: the newest list of packages is read once more when
    the running read ends, and every waiting callback gets that later result.
*/
class ZylHubReceiptReader : private juce::Thread
{
public:
    using Records = std::vector<std::shared_ptr<InstalledPackageDatabase>>;

    /** Called on the message thread with one freshly queried record per requested package, in
        the order of the request. */
    using Callback = std::function<void (const Records&)>;

    ZylHubReceiptReader();

    /** Stops a running read (waiting at most 3000 ms); pending callbacks are dropped. */
    ~ZylHubReceiptReader() override;

    /** Queries the packages (installer identifiers or short names) and calls back on the message
        thread. Any thread. */
    void read (juce::StringArray packages, Callback whenRead);

private:
    void run() override;

    std::mutex mLock;
    juce::StringArray mPending;
    std::vector<Callback> mWaiting;
    bool mRequested = false;

    // Made on the message thread, so the reader thread only copies it.
    juce::WeakReference<ZylHubReceiptReader> mWeakSelf;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZylHubReceiptReader)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZylHubReceiptReader)
};
