#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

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
      removed and the target is left as it was, unless the transfer is resumable (below). A
      process killed mid-way leaves it behind, for removeAbandonedPartialFiles() to find;
    - a resumable transfer (Options::resumable) keeps beside its partial file a resume record
      (".<name>.<random>.resume": the address, the server's validator, the whole length and the
      owner) as soon as a 2xx answer with a strong validator and a length has arrived: a strong
      ETag, or, in an answer without any ETag, a Last-Modified date at least a second before the
      answer's Date. When a transfer with a record breaks (the connection lost or stalled, a
      cancel, the process killed) the partial file and its record stay; one without (an answer
      with a weak ETag, or a date that is not strong) loses its file and starts over next time.
      The next resumable transfer of the same target, address and owner takes them over and asks
      only for the rest ("Range" with "If-Range"). A 206 answer is appended only when its own
      strong validator, by the same rule, is exactly the recorded one (after a date, a 206 with
      any ETag fails) and its Content-Range is exactly the rest; a 200 answer (the file
      changed) starts the file again, and so do a 206 that fails those checks and a 416, which
      are followed by one request for the whole file. A file that arrives with the wrong
      length, or a body that does not fit, is removed with its record, never resumed;
    - success means a 2xx answer whose body has the announced length: the server's
      Content-Length and the expected length given by the caller, whichever are known; with
      neither, whatever arrived before the server closed the connection; never more than
      maxLength bytes in any case; and, when the caller gives the file's SHA-256
      (Options::expectedSha256), a whole file with that digest;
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

        /** The SHA-256 published for the file (64 hexadecimal digits, either case), or empty.
            When given, the whole file is checked against it before it takes the target's name;
            a file that does not match (a resumed one included) fails and is removed with its
            record, and so does any digest that is not of that form. */
        juce::String expectedSha256;
        int stallTimeoutMs = 30000;  ///< fail after this long without receiving a byte
        int progressIntervalMs = 50; ///< least time between two progress() calls

        /** The largest file written: a body announced or grown beyond it fails. Bounds a body
            whose length neither the server nor the caller gives; generous, as an installer of
            sample libraries may be tens of GB. */
        juce::int64 maxLength = (juce::int64)64 << 30;

        /** Keep the partial file of a broken transfer for a later one to resume. */
        bool resumable = false;

        /** Who the file is for (a product's name), written to the resume record: a later
            transfer resumes only a file of the same owner, and the clean-up at start may drop
            the files of owners no longer wanted. One line of printable text. */
        juce::String owner;
    };

    /** What a resume record says, once it has been read and checked. */
    struct ResumeRecord
    {
        juce::String address;   ///< the address the file was asked from
        juce::String validator; ///< the server's strong ETag or strong Last-Modified date, as sent
        juce::String owner;     ///< Options::owner of the transfer that wrote it
        juce::int64 length = 0; ///< the whole file's length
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

    /** True for names of the form transfers give the resume records of their partial files. */
    static bool isResumeRecordName (const juce::String& name);

    /** Reads and checks the resume record of a partial file: a plain file of this user's, small,
        in the one format transfers write, every field well formed. False otherwise. Any thread. */
    static bool readResumeRecord (const juce::File& partialFile, ResumeRecord& record);

    /** How long a partial file may wait to be resumed, counted from its last write. */
    static constexpr juce::int64 resumeLifetimeMs = 7LL * 24 * 60 * 60 * 1000;

    /** Removes from the folder the partial files that transfers left behind, and their records:
        plain files of this user's named by isPartialFileName and locked by no transfer (a
        running one, in this process or another, keeps its own). A partial file with a valid
        resume record is kept for resuming when keep (if given) accepts the record and it was
        written within resumeLifetimeMs; records whose partial file is gone are removed. Nothing
        else is touched. Returns how many partial files were removed. Any thread. */
    static int removeAbandonedPartialFiles (const juce::File& folder,
                                            std::function<bool (const ResumeRecord&)> keep = nullptr);

    /** The length already in the partial file that this transfer resumed from (0 when it
        fetched the whole file). Read it on the transfer's thread, or once it has ended. */
    juce::int64 getResumedFrom() const { return resumedFrom_; }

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
        bool resumable = false; ///< broken off with a record: the partial file stays
    };
    Outcome transfer();

    class Session;
    struct PartialFile;

    /** Takes over a partial file of an earlier transfer of the same target, address and owner
        that has a valid record, renaming both to this transfer's names. Returns its record and
        sets partialLock_, or false with nothing changed. Under the folder's shared lock. */
    bool adoptEarlierPartialFile (int folderFd, ResumeRecord& record);

    /** Writes this transfer's resume record, or removes it when record is null. */
    bool writeResumeRecord (const ResumeRecord* record) const;

    const juce::String address_;
    const juce::File target_;
    const juce::File partial_;
    const juce::File record_; ///< the partial file's resume record
    juce::URL::DownloadTaskListener* const listener_;
    const Options options_;
    std::unique_ptr<PartialFile> partialLock_; ///< the open partial file; transfer's thread only
    std::atomic<bool> keepPartial_{ false };   ///< set by the transfer's thread when it is resumable
    std::atomic<juce::int64> resumedFrom_{ 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileTransfer)
};
