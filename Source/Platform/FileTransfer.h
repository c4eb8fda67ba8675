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
    - the data goes to a hidden partial file beside the target (".<name>.part"), which is renamed
      to the target only when the transfer succeeded; on failure, cancel or destruction the
      partial file is removed and the target is left as it was;
    - success means a 2xx answer whose body has the announced length: the server's
      Content-Length and the expected length given by the caller, whichever are known; with
      neither, whatever arrived before the server closed the connection;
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

    const juce::String address_;
    const juce::File target_;
    const juce::File partial_;
    juce::URL::DownloadTaskListener* const listener_;
    const Options options_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileTransfer)
};
