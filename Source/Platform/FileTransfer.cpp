#include "FileTransfer.h"

#include "DeploymentSettings.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace
{
    void initialiseCurlOnce()
    {
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    constexpr int maxRedirects = 5;

    /** Length of the random part of a partial file's name, in hexadecimal digits. */
    constexpr int partialTagLength = 16;
    const char* const partialSuffix = ".part";

    /** A descriptor closed when it goes out of scope. */
    struct Descriptor
    {
        explicit Descriptor (int d = -1)
            : fd (d)
        {
        }
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;
        int fd;
    };

    /** The folder, opened to be locked: shared by transfers while they create and lock their
        partial file, exclusive while abandoned ones are removed, so that a file just created and
        not yet locked is never taken for an abandoned one. */
    int openFolderLock (const juce::File& folder, int operation)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        while (::flock (fd, operation) != 0)
        {
            if (errno != EINTR)
            {
                ::close (fd);
                return -1;
            }
        }
        return fd;
    }

    juce::String randomTag()
    {
        std::random_device device;
        juce::String tag;
        while (tag.length() < partialTagLength)
            tag << juce::String::toHexString ((int)(device() & 0xffff)).paddedLeft ('0', 4);
        return tag.substring (0, partialTagLength);
    }
} // namespace

//==============================================================================
/** The open, locked partial file of a running transfer. */
struct FileTransfer::PartialFile
{
    explicit PartialFile (int descriptor)
        : fd (descriptor)
    {
    }
    ~PartialFile() { ::close (fd); }
    const int fd;
};

//==============================================================================
/** One libcurl exchange: the callbacks' view of the transfer. */
class FileTransfer::Session
{
public:
    Session (FileTransfer& owner, int out)
        : owner_ (owner)
        , out_ (out)
        , lastChange_ (juce::Time::getMillisecondCounter())
    {
    }

    static size_t onData (char* data, size_t size, size_t count, void* self)
    {
        return static_cast<Session*> (self)->write (data, size * count);
    }

    static int onTick (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Session*> (self)->tick() ? 0 : 1;
    }

    /** Sets the handle up for one request of the address. */
    void prepare (CURL* handle, const std::string& address)
    {
        handle_ = handle;
        status_ = -1;
        announced_ = -1;
        curl_easy_setopt (handle, CURLOPT_URL, address.c_str());
    }

    long status() const { return status_; }
    juce::int64 announced() const { return announced_; }
    juce::int64 received() const { return received_; }
    bool failedHere() const { return failedHere_; }

    /** The total to report: the server's length, else the published one, else -1. */
    juce::int64 total() const { return announced_ >= 0 ? announced_ : owner_.options_.expectedLength; }

    void reportProgress (bool force)
    {
        auto now = juce::Time::getMillisecondCounter();
        if (! force && now - lastReport_ < (juce::uint32)owner_.options_.progressIntervalMs)
            return;
        lastReport_ = now;
        if (owner_.listener_ != nullptr)
            owner_.listener_->progress (&owner_, received_, total());
    }

private:
    size_t write (const char* data, size_t bytes)
    {
        if (status_ < 0)
            readHeaders();

        // A redirect's own body is not the file.
        if (status_ >= 300 && status_ < 400)
            return bytes;

        if (status_ < 200 || status_ >= 300 || ! fits (bytes))
            return fail();

        if (! writeAll (data, bytes))
            return fail();

        received_ += (juce::int64)bytes;
        lastChange_ = juce::Time::getMillisecondCounter();
        reportProgress (false);
        return bytes;
    }

    void readHeaders()
    {
        curl_easy_getinfo (handle_, CURLINFO_RESPONSE_CODE, &status_);
        curl_off_t length = -1;
        if (curl_easy_getinfo (handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            announced_ = (juce::int64)length;
    }

    bool writeAll (const char* data, size_t bytes)
    {
        while (bytes > 0)
        {
            const auto written = ::write (out_, data, bytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            bytes -= (size_t)written;
        }
        return true;
    }

    /** False when the body would grow past a length that is known (the server's or the
        published one), or past the largest file a transfer may write, which bounds a body
        whose length nobody gives. */
    bool fits (size_t bytes) const
    {
        auto after = received_ + (juce::int64)bytes;
        if (after > owner_.options_.maxLength || announced_ > owner_.options_.maxLength)
            return false;
        auto expected = owner_.options_.expectedLength;
        if (announced_ >= 0 && after > announced_)
            return false;
        if (expected >= 0 && (after > expected || (announced_ >= 0 && announced_ != expected)))
            return false;
        return true;
    }

    size_t fail()
    {
        failedHere_ = true;
        return 0; // libcurl ends the transfer with a write error
    }

    bool tick()
    {
        if (owner_.threadShouldExit())
            return false;

        // Time without a new byte, whatever the phase: connecting, waiting for the answer or
        // in the middle of the body.
        auto now = juce::Time::getMillisecondCounter();
        if (now - lastChange_ > (juce::uint32)owner_.options_.stallTimeoutMs)
            return false;
        return true;
    }

    FileTransfer& owner_;
    const int out_;
    CURL* handle_ = nullptr;
    long status_ = -1;
    juce::int64 announced_ = -1;
    juce::int64 received_ = 0;
    bool failedHere_ = false;
    juce::uint32 lastChange_;
    juce::uint32 lastReport_ = 0;
};

//==============================================================================
bool FileTransfer::isAcceptableAddress (const juce::String& url)
{
    // The same rule as the deployment's own addresses.
    return DeploymentSettings::isAcceptableBaseURL (url.trim());
}

std::unique_ptr<FileTransfer> FileTransfer::create (const juce::URL& url, const juce::File& target,
                                                    juce::URL::DownloadTaskListener* listener,
                                                    Options options)
{
    if (! isAcceptableAddress (url.toString (true)) || target.getFileName().isEmpty() ||
        ! target.getParentDirectory().isDirectory())
        return nullptr;
    return std::unique_ptr<FileTransfer> (new FileTransfer (url, target, listener, options));
}

FileTransfer::FileTransfer (const juce::URL& url, const juce::File& target,
                            juce::URL::DownloadTaskListener* listener, Options options)
    : juce::Thread ("File transfer")
    , address_ (url.toString (true))
    , target_ (target)
    , partial_ (target.getSiblingFile ("." + target.getFileName() + "." + randomTag() + partialSuffix))
    , listener_ (listener)
    , options_ (options)
{
    targetLocation = target;
}

void FileTransfer::cancel()
{
    signalThreadShouldExit();
}

FileTransfer::~FileTransfer()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    partial_.deleteFile();
}

bool FileTransfer::start()
{
    return startThread();
}

bool FileTransfer::isPartialFileName (const juce::String& name)
{
    // ".<target>.<tag>.part", the tag being partialTagLength lower-case hexadecimal digits.
    const auto suffixLength = (int)std::strlen (partialSuffix);
    const auto tagStart = name.length() - suffixLength - partialTagLength;
    if (! name.startsWithChar ('.') || ! name.endsWith (partialSuffix) || tagStart < 3 ||
        name[tagStart - 1] != '.')
        return false;
    return name.substring (tagStart, tagStart + partialTagLength).containsOnly ("0123456789abcdef");
}

int FileTransfer::removeAbandonedPartialFiles (const juce::File& folder)
{
    Descriptor folderLock (openFolderLock (folder, LOCK_EX));
    if (folderLock.fd < 0)
        return 0;

    struct CloseListing
    {
        void operator() (DIR* d) const { ::closedir (d); }
    };
    const int copy = ::dup (folderLock.fd);
    std::unique_ptr<DIR, CloseListing> listing (copy >= 0 ? ::fdopendir (copy) : nullptr);
    if (listing == nullptr)
    {
        if (copy >= 0)
            ::close (copy);
        return 0;
    }

    int removed = 0;
    while (auto* entry = ::readdir (listing.get()))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        if (! isPartialFileName (name))
            continue;

        // Only a plain file of this user's that no transfer holds: a live transfer keeps its
        // file locked until it has renamed or removed it, and a killed one's lock went with it.
        struct stat before
        {
        };
        if (::fstatat (folderLock.fd, entry->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0 ||
            ! S_ISREG (before.st_mode) || before.st_uid != ::getuid())
            continue;

        Descriptor file (
            ::openat (folderLock.fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened
        {
        };
        if (file.fd < 0 || ::fstat (file.fd, &opened) != 0 || opened.st_ino != before.st_ino ||
            opened.st_dev != before.st_dev || ::flock (file.fd, LOCK_EX | LOCK_NB) != 0)
            continue;

        if (::unlinkat (folderLock.fd, entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

void FileTransfer::run()
{
    auto outcome = transfer();

    // rename() replaces the target in one step: another transfer of the same file, or whatever
    // reads the target meanwhile, sees either the old file or a whole new one.
    if (outcome.ok &&
        ::rename (partial_.getFullPathName().toRawUTF8(), target_.getFullPathName().toRawUTF8()) != 0)
        outcome.ok = false;
    if (! outcome.ok)
        partial_.deleteFile();
    partialLock_.reset();

    httpCode = outcome.status;
    contentLength = outcome.announced;
    downloaded = outcome.received;
    error = ! outcome.ok;
    finished = true;

    if (listener_ != nullptr && ! threadShouldExit())
        listener_->finished (this, outcome.ok);
}

FileTransfer::Outcome FileTransfer::transfer()
{
    Outcome outcome;
    initialiseCurlOnce();

    // The partial file is this transfer's alone: a new name created exclusively, locked for as
    // long as it exists so that the clean-up at start leaves it alone. Written unbuffered:
    // libcurl hands over its data in blocks of 16 KiB, each written as it comes, and nothing is
    // flushed (an fsync forced the whole file to the disk before the installer could start,
    // costing about a tenth of the transfer).
    {
        Descriptor folderLock (openFolderLock (partial_.getParentDirectory(), LOCK_SH));
        if (folderLock.fd < 0)
            return outcome;
        const int fd = ::open (partial_.getFullPathName().toRawUTF8(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return outcome;
        partialLock_ = std::make_unique<PartialFile> (fd);
        if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
            return outcome;
    }
    const int out = partialLock_->fd;

    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), &curl_easy_cleanup);
    if (curl == nullptr)
        return outcome;

    auto* handle = curl.get();
    Session session (*this, out);

    curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 0L); // followed below, each checked
    curl_easy_setopt (handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt (handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, &Session::onData);
    curl_easy_setopt (handle, CURLOPT_WRITEDATA, &session);
    curl_easy_setopt (handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (handle, CURLOPT_XFERINFOFUNCTION, &Session::onTick);
    curl_easy_setopt (handle, CURLOPT_XFERINFODATA, &session);

    auto address = address_.toStdString();

    for (int redirects = 0;; ++redirects)
    {
        session.prepare (handle, address);
        auto result = curl_easy_perform (handle);
        long status = 0;
        curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);
        outcome.status = (int)status;

        if (result != CURLE_OK || session.failedHere())
            return outcome;

        if (status >= 300 && status < 400)
        {
            char* next = nullptr;
            curl_easy_getinfo (handle, CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr || redirects >= maxRedirects ||
                ! DeploymentSettings::isAcceptableRedirect (juce::String::fromUTF8 (address.c_str()),
                                                            juce::String::fromUTF8 (next)))
                return outcome;
            address = next;
            continue;
        }
        break;
    }

    outcome.announced = session.announced();
    outcome.received = session.received();

    auto expected = options_.expectedLength;
    auto whole = (session.announced() < 0 || session.received() == session.announced()) &&
                 (expected < 0 || session.received() == expected);

    outcome.ok = outcome.status >= 200 && outcome.status < 300 && whole;
    if (outcome.ok)
        session.reportProgress (true);
    return outcome;
}
