#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** One file fetched over HTTP(S) into a file, on a thread of its own, at the speed of the link.

    It is a juce::URL::DownloadTask, so that listeners and holders treat it like the framework's
    task, but the transfer is libcurl's: large reads go straight to the file and memory stays flat
    whatever the file's size.

    What a caller can rely on:
    - only https addresses, and http to a loopback host, are fetched, redirects included, and
      a redirect from https never leads to plain http (DeploymentSettings::isAcceptableRedirect);
    - the data goes to a hidden partial file beside the target (".<name>.<random>.part"), which
      only this transfer writes: created exclusively under a name of its own and locked while it
      exists, so that two transfers of one target never share it. It is renamed over the target
      in one step only when the transfer succeeded; on failure, cancel or destruction it is
      removed and the target is left as it was. A process killed mid-way leaves it behind, for
      removeAbandonedPartialFiles() to find;
    - success means a 2xx answer whose body has the announced length: the server's
      Content-Length and the expected length given by the caller, whichever are known; with
      neither, whatever arrived before the server closed the connection; never more than
      maxLength bytes in any case;
    - a transfer that receives nothing for stallTimeoutMs fails;
    - progress() is called on the transfer's thread, at most once per progressIntervalMs and once
      at the end, with the total length (the server's, else the expected one, else -1);
      finished() is called once on that thread, unless the transfer was cancelled;
    - the task's own fields (statusCode(), hadError(), ...) are written only on the transfer's
      thread, just before finished(): read them there, never from another thread while the
      transfer may still run.

    Create with create(), then start(). Destroying it cancels the transfer and waits for its
    thread, including a finished() callback that is still running.
*/
class FileTransfer : public juce::URL::DownloadTask, private juce::Thread
{
public:
    struct Options
    {
        juce::int64 expectedLength = -1; ///< the length published for the file, or -1
        int stallTimeoutMs = 30000;      ///< fail after this long without receiving a byte
        int progressIntervalMs = 50;     ///< least time between two progress() calls

        /** The largest file written: a body announced or grown beyond it fails. Bounds a body
            whose length neither the server nor the caller gives; generous, as an installer of
            sample libraries may be tens of GB. */
        juce::int64 maxLength = (juce::int64)64 << 30;
    };

    /** Prepares the transfer of url into target without starting it. Returns null when the
        address is not acceptable (isAcceptableAddress) or the target's folder does not exist.
        May be called from any thread. */
    static std::unique_ptr<FileTransfer> create (const juce::URL& url, const juce::File& target,
                                                 juce::URL::DownloadTaskListener* listener, Options options);

    /** Starts the transfer's thread; false when it could not be started. Call once. */
    bool start();

    /** Asks the transfer to stop and returns at once; the destructor then waits for it. Lets
        a holder of several transfers stop them all before waiting for any. Any thread. */
    void cancel();

    /** Cancels the transfer, waits for its thread and removes the partial file. */
    ~FileTransfer() override;

    /** The file the data is written to until the transfer has succeeded. */
    juce::File getPartialFile() const { return partial_; }

    /** True for https addresses with a host, and http addresses whose host is a loopback one. */
    static bool isAcceptableAddress (const juce::String& url);

    /** True for names of the form transfers give their partial files. */
    static bool isPartialFileName (const juce::String& name);

    /** Removes from the folder the partial files that transfers left behind when their process
        was killed: plain files of this user's named by isPartialFileName and locked by no
        transfer (a running one, in this process or another, keeps its own). Nothing else is
        touched. Returns how many were removed. Any thread. */
    static int removeAbandonedPartialFiles (const juce::File& folder);

private:
    FileTransfer (const juce::URL& url, const juce::File& target, juce::URL::DownloadTaskListener* listener,
                  Options options);

    void run() override;

    struct Outcome
    {
        bool ok = false;
        int status = -1;
        juce::int64 announced = -1;
        juce::int64 received = 0;
    };
    Outcome transfer();

    class Session;
    struct PartialFile;

    const juce::String address_;
    const juce::File target_;
    const juce::File partial_;
    juce::URL::DownloadTaskListener* const listener_;
    const Options options_;
    std::unique_ptr<PartialFile> partialLock_; ///< the open partial file; transfer's thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileTransfer)
};
