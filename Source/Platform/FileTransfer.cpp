#include "FileTransfer.h"

#include "BoundedParse.h"
#include "DeploymentSettings.h"
#include "LoopbackHost.h"
#include "OwnedFiles.h"
#include "RedirectHop.h"
#include "WholeBuffer.h"

#include <curl/curl.h>
#include <openssl/evp.h>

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
    const char* const recordSuffix = ".resume";
    const char* const recordHeading = "sandolo-resume 1";

    /** A record is a few short lines; anything larger is not one of ours. */
    constexpr juce::int64 maxRecordBytes = 4096;
    constexpr int maxFieldLength = 1024;

    /** The record's name for a partial file's name. */
    juce::String recordNameFor (const juce::String& partialName)
    {
        return partialName.dropLastCharacters ((int)std::strlen (partialSuffix)) + recordSuffix;
    }

    /** True for ".<target>.<tag><suffix>", the tag being partialTagLength lower-case hex digits. */
    bool hasTransferShape (const juce::String& name, const char* suffix)
    {
        const auto suffixLength = (int)std::strlen (suffix);
        const auto tagStart = name.length() - suffixLength - partialTagLength;
        if (! name.startsWithChar ('.') || ! name.endsWith (suffix) || tagStart < 3 ||
            name[tagStart - 1] != '.')
            return false;
        return name.substring (tagStart, tagStart + partialTagLength).containsOnly ("0123456789abcdef");
    }

    /** Printable ASCII only: the validator goes back to the server in a header line, so a CR or
        LF from a record or an answer must never reach it. */
    bool isPrintableField (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > maxFieldLength)
            return false;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p > 0x7e)
                return false;
        return true;
    }

    /** True for a strong entity tag: a quoted string of printable characters without spaces or
        quotes inside ("W/" marks a weak one, which cannot be used with If-Range). */
    bool isStrongETag (const juce::String& tag)
    {
        return tag.length() >= 2 && tag.startsWithChar ('"') && tag.endsWithChar ('"') &&
               ! tag.substring (1, tag.length() - 1).containsAnyOf ("\" ") && isPrintableField (tag);
    }

    /** The time an HTTP date names, or -1 when it is not a date. Never a quoted string, so that
        a date and an entity tag can never be taken for one another. */
    time_t httpDate (const juce::String& text)
    {
        if (! isPrintableField (text) || text.startsWithChar ('"'))
            return -1;
        return curl_getdate (text.toRawUTF8(), nullptr);
    }

    /** Stands for a header field that cannot be used: it is never printable, so it matches
        nothing and is never sent back. */
    const char* const unusableField = "\n";

    /** A decimal byte count without sign or spaces, or -1. */
    juce::int64 byteCount (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
            return -1;
        return text.getLargeIntValue();
    }

    bool lockExclusively (int fd)
    {
        return ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    }

    /** The whole of a small plain file of this user's, opened relative to a folder without
        following a link; false when it is anything else. */
    bool readSmallFile (int folderFd, const char* name, std::string& text)
    {
        const int fd = ::openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat info
        {
        };
        bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::getuid() &&
                  info.st_size <= maxRecordBytes;
        if (ok)
        {
            char buffer[maxRecordBytes + 1];
            ssize_t total = 0, n = 0;
            while ((n = ::read (fd, buffer + total, sizeof (buffer) - (size_t)total)) > 0 ||
                   (n < 0 && errno == EINTR))
                if (n > 0)
                    total += n;
            ok = n == 0 && total <= maxRecordBytes;
            if (ok)
                text.assign (buffer, (size_t)total);
        }
        ::close (fd);
        return ok;
    }

    /** Parses a record's text: the heading, then exactly the four fields, each once. */
    bool parseRecord (const std::string& text, FileTransfer::ResumeRecord& record)
    {
        auto lines = juce::StringArray::fromLines (BoundedParse::textFromUTF8 (text.data(), text.size()));
        if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);
        if (lines.size() != 5 || lines[0] != recordHeading)
            return false;

        FileTransfer::ResumeRecord read;
        int seen = 0;
        for (int i = 1; i < lines.size(); ++i)
        {
            const auto key = lines[i].upToFirstOccurrenceOf ("=", false, false);
            const auto value = lines[i].fromFirstOccurrenceOf ("=", false, false);
            if (! lines[i].containsChar ('=') || ! isPrintableField (value))
                return false;
            const int bit = key == "address"     ? 1
                            : key == "validator" ? 2
                            : key == "length"    ? 4
                            : key == "owner"     ? 8
                                                 : 0;
            if (bit == 0 || (seen & bit) != 0)
                return false;
            seen |= bit;
            if (bit == 1)
                read.address = value;
            else if (bit == 2)
                read.validator = value;
            else if (bit == 4)
                read.length = byteCount (value);
            else
                read.owner = value;
        }
        // Only a strong validator lets the rest be asked for: a strong entity tag or a date.
        if (seen != 15 || read.length <= 0 ||
            ! (isStrongETag (read.validator) || httpDate (read.validator) >= 0))
            return false;
        record = read;
        return true;
    }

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
        const int fd = OwnedFiles::openFolder (folder, OwnedFiles::FolderRule::anyFolder).release();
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

    /** True when the file behind the descriptor, from its start, has the SHA-256 given in
        hexadecimal (64 digits, either case). Reads it through the descriptor, so it is the very
        file that was written. */
    bool hasSha256 (int fd, const juce::String& expected)
    {
        if (expected.length() != 64 || ! expected.containsOnly ("0123456789abcdefABCDEF"))
            return false;

        std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
            return false;

        std::vector<char> buffer (1 << 20);
        off_t offset = 0;
        for (;;)
        {
            const auto n = ::pread (fd, buffer.data(), buffer.size(), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (EVP_DigestUpdate (context.get(), buffer.data(), (size_t)n) != 1)
                return false;
            offset += n;
        }

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1 || length != 32)
            return false;
        return juce::String::toHexString (digest, (int)length, 0) == expected.toLowerCase();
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
    /** offset: the bytes already in the file, asked to be continued under that record. */
    Session (FileTransfer& owner, int out, juce::int64 offset, const ResumeRecord& record)
        : owner_ (owner)
        , out_ (out)
        , offset_ (offset)
        , record_ (record)
        , lastChange_ (juce::Time::getMillisecondCounter())
    {
    }

    static size_t onHeader (char* data, size_t size, size_t count, void* self)
    {
        static_cast<Session*> (self)->header (BoundedParse::textFromUTF8 (data, size * count).trim());
        return size * count;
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
        // Each hop decides for itself: the machine's own hosts are never reached through a proxy.
        curl_easy_setopt (
            handle, CURLOPT_PROXY,
            LoopbackHost::isLoopbackAddress (juce::String::fromUTF8 (address.c_str())) ? "" : nullptr);
    }

    long status() const { return status_; }
    /** The answer's Location field as the server wrote it. */
    const juce::String& location() const { return location_; }
    /** The whole file's length as the server gives it (a 206's Content-Range total), or -1. */
    juce::int64 announced() const { return announced_; }
    /** The bytes in the file: those kept from before and those received. */
    juce::int64 received() const { return offset_ + received_; }
    /** The bytes the file held before this exchange appended to it. */
    juce::int64 offset() const { return offset_; }
    bool failedHere() const { return failedHere_; }
    /** True once a record describing the file has been written for it. */
    bool recorded() const { return recorded_; }
    /** True when the server answered the request for the rest with something that cannot be
        appended to the file (a 206 of another version or range, a 416): the file must be
        fetched again from its start. */
    bool mustStartOver() const { return mustStartOver_; }

    /** Forgets the bytes kept from before: the next exchange fetches the whole file. */
    void startOver()
    {
        offset_ = 0;
        received_ = 0;
        failedHere_ = mustStartOver_ = recorded_ = false;
        owner_.resumedFrom_ = 0;
    }

    /** The total to report: the server's length, else the published one, else -1. */
    juce::int64 total() const { return announced_ >= 0 ? announced_ : owner_.options_.expectedLength; }

    void reportProgress (bool force)
    {
        auto now = juce::Time::getMillisecondCounter();
        if (! force && now - lastReport_ < (juce::uint32)owner_.options_.progressIntervalMs)
            return;
        lastReport_ = now;
        if (owner_.listener_ != nullptr)
            owner_.listener_->progress (&owner_, received(), total());
    }

private:
    /** Notes the validators, date and range of the answer whose headers arrive; each answer (a
        redirect's too) starts with its status line. A field the answer repeats is unusable, but
        an ETag field of any form still counts as one: it tells an answer with an entity tag
        from one without. */
    void header (const juce::String& line)
    {
        if (line.startsWith ("HTTP/"))
        {
            etag_ = lastModified_ = date_ = contentRange_ = location_ = {};
            etags_ = 0;
            return;
        }
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim().toLowerCase();
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
        if (name == "etag")
            ++etags_;
        auto keep = [&value] (juce::String& field)
        {
            // A second copy, or one that cannot go back to the server, leaves the field unusable.
            field = field.isEmpty() && isPrintableField (value) ? value : juce::String (unusableField);
        };
        if (name == "etag")
            keep (etag_);
        else if (name == "last-modified")
            keep (lastModified_);
        else if (name == "date")
            keep (date_);
        else if (name == "content-range")
            keep (contentRange_);
        else if (name == "location")
            keep (location_);
    }

    size_t write (const char* data, size_t bytes)
    {
        if (status_ < 0 && ! readHeaders())
            return fail();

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

    /** Reads the answer's status and length before its first byte of body; false when the
        answer cannot be written to this file. */
    bool readHeaders()
    {
        curl_easy_getinfo (handle_, CURLINFO_RESPONSE_CODE, &status_);
        curl_off_t length = -1;
        if (curl_easy_getinfo (handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            announced_ = (juce::int64)length;

        if (status_ == 206)
        {
            // Appended only when it is the rest that was asked for, of the very version the
            // record describes: the answer's own validator is the recorded one (a server may
            // answer 206 whatever If-Range said), and its range is exactly the rest. Anything
            // else would join two files; the transfer starts over instead.
            if (offset_ <= 0)
                return false;
            if (answerValidator() != record_.validator ||
                contentRange_ != "bytes " + juce::String (offset_) + "-" + juce::String (record_.length - 1) +
                                     "/" + juce::String (record_.length) ||
                (announced_ >= 0 && announced_ != record_.length - offset_))
            {
                mustStartOver_ = true;
                return false;
            }
            announced_ = record_.length;
        }
        else if (status_ == 416 && offset_ > 0)
        {
            mustStartOver_ = true; // the server has no such rest: its file is another one
            return false;
        }
        else if (status_ >= 200 && status_ < 300 && offset_ > 0)
        {
            // The server sends the whole file (it changed, or it does not do ranges): start over.
            // The record goes first, so that a kill meanwhile leaves no record of a wrong file.
            owner_.writeResumeRecord (nullptr);
            if (::ftruncate (out_, 0) != 0 || ::lseek (out_, 0, SEEK_SET) != 0)
                return false;
            offset_ = 0;
            owner_.resumedFrom_ = 0;
        }
        else if (status_ < 200 || status_ >= 300)
        {
            return true; // a redirect's body is skipped, an error fails in write()
        }

        if (owner_.options_.resumable)
            recordAnswer();
        return true;
    }

    /** Writes the record that lets a later transfer resume this file, when the answer allows it:
        a strong validator (answerValidator()) and the whole length. Any other answer leaves no
        record: a broken transfer of it starts over. */
    void recordAnswer()
    {
        ResumeRecord record;
        record.address = owner_.address_;
        record.owner = owner_.options_.owner;
        record.length = announced_;
        record.validator = answerValidator();
        recorded_ = record.length > 0 && isPrintableField (record.validator) &&
                    isPrintableField (record.address) && isPrintableField (record.owner) &&
                    owner_.writeResumeRecord (&record);
        if (! recorded_)
            owner_.writeResumeRecord (nullptr);
    }

    /** The answer's strong validator, as a record keeps it, or empty when it has none:
        - its ETag, when that is a strong one. An answer with any other ETag (a weak one, which
          cannot be used with If-Range and may stay the same for changed bytes) has none: its
          Last-Modified date is not used in its place;
        - when the answer has no ETag at all, its Last-Modified date, when that is at least a
          second before the answer's own Date: a file changed within the second the answer was
          made could carry the same date. Without a Date the date is not strong either.
        Entity tags are quoted and dates never are, so the one is never taken for the other: a
        206 matches a record of a date only when it carries no ETag. */
    juce::String answerValidator() const
    {
        if (etags_ > 0)
            return etags_ == 1 && isStrongETag (etag_) ? etag_ : juce::String();
        const auto modified = httpDate (lastModified_), made = httpDate (date_);
        return modified >= 0 && made >= 0 && modified <= made - 1 ? lastModified_ : juce::String();
    }

    bool writeAll (const char* data, size_t bytes) { return WholeBuffer::writeAll (out_, data, bytes); }

    /** False when the body would grow past a length that is known (the server's or the
        published one), or past the largest file a transfer may write, which bounds a body
        whose length nobody gives. */
    bool fits (size_t bytes) const
    {
        auto after = received() + (juce::int64)bytes;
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
    juce::int64 offset_;
    const ResumeRecord record_;
    CURL* handle_ = nullptr;
    long status_ = -1;
    juce::int64 announced_ = -1;
    juce::int64 received_ = 0;
    bool failedHere_ = false;
    bool mustStartOver_ = false;
    bool recorded_ = false;
    juce::String etag_, lastModified_, date_, contentRange_, location_;
    int etags_ = 0; ///< the answer's ETag fields, whatever their form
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
    , record_ (partial_.getSiblingFile (recordNameFor (partial_.getFileName())))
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
    if (! keepPartial_)
    {
        partial_.deleteFile();
        record_.deleteFile();
    }
}

bool FileTransfer::start()
{
    return startThread();
}

bool FileTransfer::isPartialFileName (const juce::String& name)
{
    return hasTransferShape (name, partialSuffix);
}

bool FileTransfer::isResumeRecordName (const juce::String& name)
{
    return hasTransferShape (name, recordSuffix);
}

bool FileTransfer::readResumeRecord (const juce::File& partialFile, ResumeRecord& record)
{
    if (! isPartialFileName (partialFile.getFileName()))
        return false;
    Descriptor folder (::open (partialFile.getParentDirectory().getFullPathName().toRawUTF8(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string text;
    return folder.fd >= 0 &&
           readSmallFile (folder.fd, recordNameFor (partialFile.getFileName()).toRawUTF8(), text) &&
           parseRecord (text, record);
}

bool FileTransfer::writeResumeRecord (const ResumeRecord* record) const
{
    if (record == nullptr)
        return ! record_.exists() || record_.deleteFile();

    juce::String text;
    text << recordHeading << "\n"
         << "address=" << record->address << "\n"
         << "validator=" << record->validator << "\n"
         << "length=" << juce::String (record->length) << "\n"
         << "owner=" << record->owner << "\n";
    const std::string bytes = text.toStdString();

    // Replaces the record in place: a kill mid-way leaves a short one, which no longer parses.
    const auto folder =
        OwnedFiles::openFolder (record_.getParentDirectory(), OwnedFiles::FolderRule::anyFolder);
    Descriptor fd (OwnedFiles::openFileIn (folder.get(), record_.getFileName().toStdString(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600)
                       .release());
    return fd.fd >= 0 && ::write (fd.fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
}

bool FileTransfer::adoptEarlierPartialFile (int folderFd, ResumeRecord& record)
{
    struct CloseListing
    {
        void operator() (DIR* d) const { ::closedir (d); }
    };
    const int copy = ::dup (folderFd);
    std::unique_ptr<DIR, CloseListing> listing (copy >= 0 ? ::fdopendir (copy) : nullptr);
    if (listing == nullptr)
    {
        if (copy >= 0)
            ::close (copy);
        return false;
    }

    const auto prefix = "." + target_.getFileName() + ".";
    while (auto* entry = ::readdir (listing.get()))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        if (! isPartialFileName (name) || ! name.startsWith (prefix) ||
            name.length() != prefix.length() + partialTagLength + (int)std::strlen (partialSuffix))
            continue;

        // Plain files only: nothing else is opened for writing.
        struct stat seen
        {
        };
        if (::fstatat (folderFd, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            ! S_ISREG (seen.st_mode) || seen.st_uid != ::getuid())
            continue;

        // Only the one who holds a partial file's lock writes it and its record: lock first,
        // then read the record, so that it describes what is in the file.
        const int fd = OwnedFiles::openFileIn (folderFd, entry->d_name, O_RDWR).release();
        if (fd < 0)
            continue;
        auto candidate = std::make_unique<PartialFile> (fd);
        struct stat opened
        {
        }, named{};
        std::string text;
        ResumeRecord read;
        if (! lockExclusively (fd) || ::fstat (fd, &opened) != 0 || ! S_ISREG (opened.st_mode) ||
            opened.st_uid != ::getuid() ||
            ::fstatat (folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_ino != opened.st_ino || named.st_dev != opened.st_dev ||
            ! readSmallFile (folderFd, recordNameFor (name).toRawUTF8(), text) ||
            ! parseRecord (text, read) || read.address != address_ || read.owner != options_.owner ||
            opened.st_size <= 0 || opened.st_size >= read.length || read.length > options_.maxLength)
            continue;

        // Both take this transfer's names, so that every later step treats them as its own.
        const auto recordName = recordNameFor (name);
        if (::renameat (folderFd, entry->d_name, folderFd, partial_.getFileName().toRawUTF8()) != 0)
            continue;
        ::renameat (folderFd, recordName.toRawUTF8(), folderFd, record_.getFileName().toRawUTF8());
        if (::lseek (fd, 0, SEEK_END) != opened.st_size)
            return false; // the file under this transfer's name fails to be created, and goes
        partialLock_ = std::move (candidate);
        record = read;
        return true;
    }
    return false;
}

int FileTransfer::removeAbandonedPartialFiles (const juce::File& folder,
                                               std::function<bool (const ResumeRecord&)> keep)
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
        if (isResumeRecordName (name))
        {
            // A record whose partial file is gone describes nothing.
            const auto partialName =
                name.dropLastCharacters ((int)std::strlen (recordSuffix)) + partialSuffix;
            struct stat record
            {
            }, partial{};
            if (::fstatat (folderLock.fd, entry->d_name, &record, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG (record.st_mode) && record.st_uid == ::getuid() &&
                ::fstatat (folderLock.fd, partialName.toRawUTF8(), &partial, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT)
                ::unlinkat (folderLock.fd, entry->d_name, 0);
            continue;
        }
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

        // A file a later transfer may resume: recently written, its record valid and wanted.
        const auto recordName = recordNameFor (name);
        std::string text;
        ResumeRecord record;
        const auto writtenMs = (juce::int64)opened.st_mtim.tv_sec * 1000 + opened.st_mtim.tv_nsec / 1000000;
        if (keep != nullptr && readSmallFile (folderLock.fd, recordName.toRawUTF8(), text) &&
            parseRecord (text, record) && opened.st_size > 0 && opened.st_size < record.length &&
            juce::Time::currentTimeMillis() - writtenMs < resumeLifetimeMs && keep (record))
            continue;

        if (::unlinkat (folderLock.fd, entry->d_name, 0) == 0)
            ++removed;
        struct stat recordInfo
        {
        };
        if (::fstatat (folderLock.fd, recordName.toRawUTF8(), &recordInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG (recordInfo.st_mode) && recordInfo.st_uid == ::getuid())
            ::unlinkat (folderLock.fd, recordName.toRawUTF8(), 0);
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
    // A broken transfer that can be resumed keeps its file and record; anything else that
    // failed, a file of the wrong length above all, goes with its record.
    keepPartial_ = ! outcome.ok && outcome.resumable;
    if (! keepPartial_)
    {
        if (! outcome.ok)
            partial_.deleteFile();
        record_.deleteFile();
    }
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
    // A resumable transfer first looks for a file that an earlier one of the same target,
    // address and owner left, and continues it.
    ResumeRecord earlier;
    juce::int64 offset = 0;
    {
        Descriptor folderLock (openFolderLock (partial_.getParentDirectory(), LOCK_SH));
        if (folderLock.fd < 0)
            return outcome;
        if (options_.resumable && adoptEarlierPartialFile (folderLock.fd, earlier))
        {
            offset = (juce::int64)::lseek (partialLock_->fd, 0, SEEK_CUR);
        }
        else
        {
            const int fd = OwnedFiles::openFileIn (folderLock.fd, partial_.getFileName().toStdString(),
                                                   O_RDWR | O_CREAT | O_EXCL, 0644)
                               .release();
            if (fd < 0)
                return outcome;
            partialLock_ = std::make_unique<PartialFile> (fd);
            if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
                return outcome;
        }
    }
    const int out = partialLock_->fd;
    resumedFrom_ = offset;

    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), &curl_easy_cleanup);
    if (curl == nullptr)
        return outcome;

    auto* handle = curl.get();
    Session session (*this, out, offset, earlier);

    // The rest only, and only of the file the record describes; the server answers 200 with the
    // whole file when its validator no longer matches.
    std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> headers (nullptr, &curl_slist_free_all);
    if (offset > 0)
    {
        curl_slist* list = nullptr;
        auto append = [&list] (const juce::String& line)
        {
            auto* next = curl_slist_append (list, line.toRawUTF8());
            if (next != nullptr)
                list = next;
            return next != nullptr;
        };
        const bool made = append ("Range: bytes=" + juce::String (offset) + "-") &&
                          append ("If-Range: " + earlier.validator);
        headers.reset (list);
        if (! made)
            return outcome;
        curl_easy_setopt (handle, CURLOPT_HTTPHEADER, list);
    }
    curl_easy_setopt (handle, CURLOPT_HEADERFUNCTION, &Session::onHeader);
    curl_easy_setopt (handle, CURLOPT_HEADERDATA, &session);

    curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 0L); // followed below, each checked
    curl_easy_setopt (handle, CURLOPT_NOPROXY, LoopbackHost::proxyExemptions());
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

        // The rest of the file was refused or is of another version: nothing of it was written.
        // Once, the whole file is asked for again, from the first address and without a range;
        // the record goes first, so that a kill meanwhile leaves no record of a wrong file.
        if (session.offset() > 0 && (session.mustStartOver() || (result == CURLE_OK && status == 416)))
        {
            curl_easy_setopt (handle, CURLOPT_HTTPHEADER, nullptr);
            if (! writeResumeRecord (nullptr) || ::ftruncate (out, 0) != 0 || ::lseek (out, 0, SEEK_SET) != 0)
                return outcome;
            session.startOver();
            address = address_.toStdString();
            redirects = -1;
            continue;
        }

        if (result != CURLE_OK || session.failedHere())
        {
            // Broken off (the link, a stall, a cancel), not refused by a check of ours.
            outcome.received = session.received();
            outcome.resumable = options_.resumable && session.recorded() && ! session.failedHere() &&
                                session.received() > 0 && session.received() < session.announced();
            return outcome;
        }

        if (status >= 300 && status < 400)
        {
            char* next = nullptr;
            curl_easy_getinfo (handle, CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr || redirects >= maxRedirects ||
                ! RedirectHop::isAcceptable (juce::String::fromUTF8 (address.c_str()), session.location(),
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

    // A whole file of the published length may still be two files joined, or another file
    // (a server that keeps its validator for changed content): the published digest decides.
    // A file that fails it is never resumed.
    if (outcome.ok && options_.expectedSha256.isNotEmpty() && ! hasSha256 (out, options_.expectedSha256))
        outcome.ok = false;

    if (outcome.ok)
        session.reportProgress (true);
    return outcome;
}
