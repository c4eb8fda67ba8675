/*
 * Exercises FileTransfer against a loopback HTTP server: which addresses it accepts, which
 * redirects it follows, how partial files are named and cleaned up, the length cap, the stall
 * limit, resuming and digest checks. Each test creates a transfer with FileTransfer::create and a
 * Waiter as its download listener, starts it, blocks on the Waiter's event, then checks the
 * success flag, the target file and whatever partial or record files remain. ResumingServer logs
 * every request head and can be set to answer range requests wrongly, which shows that only a
 * fully matching 206 is appended and anything else starts the file over. Each case uses its own
 * temporary folder, so leftover files are counted per folder.
 */
#include "FileTransfer.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <optional>

namespace
{
    // The listener through which every test learns that a transfer has ended and whether it
    // succeeded.
    class Waiter : public juce::URL::DownloadTaskListener
    {
    public:
        // The flag is stored before the event is signalled, so a thread returning from done.wait
        // reads the final outcome rather than the initial false.
        void finished (juce::URL::DownloadTask*, bool succeeded) override
        {
            success = succeeded;
            done.signal();
        }

        // Tests wait on this with a timeout, so a hung transfer fails an assertion instead of
        // blocking the test run.
        juce::WaitableEvent done;
        // Atomic because finished runs on the transfer's thread while the test thread reads the
        // value.
        std::atomic<bool> success{ false };
    };

    /** "/file" answers with a small body; "/to/<n>" redirects to the n-th of the given addresses. */
    LoopbackHttpServer::Handler redirectingTo (const juce::StringArray& targets)
    {
        // The targets are copied into the handler when redirectingTo is called, so the test calls
        // it on every request to see a list it filled in only after the server existed.
        return [targets] (const juce::String& head, juce::StreamingSocket& client)
        {
            // Takes the path from the request line: "GET /to/2 HTTP/1.1" gives "/to/2".
            auto path =
                head.fromFirstOccurrenceOf ("GET ", false, false).upToFirstOccurrenceOf (" ", false, false);
            if (path.startsWith ("/to/"))
            {
                // For "/to/2", substring (4) is "2" and getIntValue gives 2, so Location is
                // targets[2]; the five-byte body "moved" matches the announced Content-Length of
                // 5.
                LoopbackHttpServer::send (
                    client, "HTTP/1.1 302 Found\r\nLocation: " + targets[path.substring (4).getIntValue()] +
                                "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
                return;
            }
            // Every other path gets the nine-byte body "installer", which the tests expect to find
            // in a target that was kept.
            LoopbackHttpServer::sendBody (client, "application/octet-stream", "installer", 9);
        };
    }
} // namespace

TEST (FileTransfer, RedirectsAreFollowedOnlyToAcceptableAddresses)
{
    TestSupport::TemporaryDir dir;
    auto local = dir.get().getChildFile ("local.dmg");
    local.replaceWithText ("local file");
    juce::StringArray targets;
    // The handler holds targets by reference and builds the redirecting handler per request,
    // because one target needs the server's port and so can only be filled in after the server has
    // been built.
    LoopbackHttpServer server ([&targets] (const juce::String& head, juce::StreamingSocket& client)
                               { redirectingTo (targets) (head, client); });
    // "127.1" reaches this server, but is no loopback address by the hub's rule.
    targets = { "/file", "file://" + local.getFullPathName(), "http://updates.example/file",
                "http://127.1:" + juce::String (juce::URL (server.baseURL()).getPort()) + "/file" };

    // Each case pairs an address with whether the download should succeed: a direct request and a
    // redirect to the relative "/file" succeed, while redirects to a file URL, a plain-http
    // outside host or the "127.1" form fail.
    const std::pair<juce::String, bool> cases[] = {
        { server.baseURL() + "file", true },  { server.baseURL() + "to/0", true },
        { server.baseURL() + "to/1", false }, { server.baseURL() + "to/2", false },
        { server.baseURL() + "to/3", false },
    };

    for (auto& [address, succeeds] : cases)
    {
        SCOPED_TRACE (address);
        auto target = dir.get().getChildFile ("Target.dmg");
        // Deleted before each case, so a file written by an earlier successful case cannot make a
        // later failing case look as if it had written "installer".
        target.deleteFile();
        Waiter waiter;
        auto transfer = FileTransfer::create (juce::URL (address), target, &waiter, {});
        ASSERT_NE (transfer, nullptr);
        ASSERT_TRUE (transfer->start());
        ASSERT_TRUE (waiter.done.wait (10000));
        EXPECT_EQ (waiter.success.load(), succeeds);
        // A missing file loads as an empty string, so "" here stands for "no target was written".
        EXPECT_EQ (target.loadFileAsString(), succeeds ? "installer" : "");
        // Whether the transfer succeeded or failed, its partial file must be gone by the time
        // finished has been called.
        EXPECT_FALSE (transfer->getPartialFile().exists());
    }
}

TEST (FileTransfer, OnlyHttpsOrLoopbackHttpIsAccepted)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://updates.example/A.dmg", true },
        { "http://127.0.0.1:8080/A.dmg", true },
        { "http://localhost/A.dmg", true },
        { "http://[::1]/A.dmg", true },
        { "http://updates.example/A.dmg", false },
        { "http://127.0.0.1@updates.example/A.dmg", false },
        { "https://user@updates.example/A.dmg", false },
        { "http://localhost:x@updates.example/A.dmg", false },
        { "http://127.evil.example/A.dmg", false }, // a name, not a loopback address
        { "file:///etc/passwd", false },
        { "ftp://127.0.0.1/A.dmg", false },
        { "https:///A.dmg", false },
        { "", false },
    };
    // The streamed address names the failing case in the test output.
    for (auto [address, accepted] : cases)
        EXPECT_EQ (FileTransfer::isAcceptableAddress (address), accepted) << address;
}

namespace
{
    /** The partial files of transfers in the folder. */
    juce::Array<juce::File> partialFilesIn (const juce::File& folder)
    {
        // Searches only the top level of the folder and uses FileTransfer's own name test, so the
        // tests count partial files exactly as the class defines them.
        juce::Array<juce::File> found;
        for (auto& file : folder.findChildFiles (juce::File::findFiles, false))
            if (FileTransfer::isPartialFileName (file.getFileName()))
                found.add (file);
        return found;
    }

    // Polls every 10 ms for at most 2000 tries, about 20 seconds, then evaluates the condition
    // once more, so the returned value reflects the state at the moment the loop stopped.
    bool waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000 && ! condition(); ++i)
            juce::Thread::sleep (10);
        return condition();
    }
} // namespace

TEST (FileTransfer, TwoTransfersOfOneTargetEachWriteTheirOwnPartialFile)
{
    // The first answer sends half of the body and waits until the second transfer has made its
    // partial file; a shared partial file would then be truncated or renamed by the other.
    const juce::String body = juce::String::repeatedString ("0123456789", 10000);
    // Holds the first answer halfway through until it is signalled, after the clean-up check.
    juce::WaitableEvent secondStarted;
    std::atomic<int> answered{ 0 };
    LoopbackHttpServer server (
        [&] (const juce::String&, juce::StreamingSocket& client)
        {
            // The body is 100000 characters, so half is 50000; the header announces all 100000,
            // which keeps the client waiting for the rest.
            const auto half = body.length() / 2;
            LoopbackHttpServer::send (client,
                                      "HTTP/1.1 200 OK\r\nContent-Length: " + juce::String (body.length()) +
                                          "\r\nConnection: close\r\n\r\n" + body.substring (0, half));
            // Only the first request, while answered goes from 0 to 1, blocks; the second answer
            // is sent straight through, so b can finish while a is still paused.
            if (answered++ == 0)
                secondStarted.wait (20000);
            LoopbackHttpServer::send (client, body.substring (half));
        });

    TestSupport::TemporaryDir dir;
    const auto target = dir / "Corvina-1.2.0.dmg";
    Waiter first, second;
    auto a = FileTransfer::create (juce::URL (server.baseURL() + "Corvina-1.2.0.dmg"), target, &first, {});
    auto b = FileTransfer::create (juce::URL (server.baseURL() + "Corvina-1.2.0.dmg"), target, &second, {});
    ASSERT_TRUE (a != nullptr && b != nullptr);
    // Partial file names are fixed by create, before either transfer starts, and the two transfers
    // of one target must not share a name.
    EXPECT_NE (a->getPartialFile(), b->getPartialFile());

    ASSERT_TRUE (a->start());
    // Waits until a has written bytes, so its partial file is in active use before b starts.
    ASSERT_TRUE (waitFor ([&] { return a->getPartialFile().getSize() > 0; }));
    ASSERT_TRUE (b->start());
    // From here on both partial files sit side by side in the folder while both transfers are
    // unfinished.
    ASSERT_TRUE (waitFor ([&] { return b->getPartialFile().existsAsFile(); }));
    // Starting a hub or command now must not take a running transfer's file for an abandoned one.
    EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (dir.get()), 0);
    // Released only after the clean-up check, so a's partial file was still half written while
    // that check ran.
    secondStarted.signal();

    ASSERT_TRUE (first.done.wait (20000));
    ASSERT_TRUE (second.done.wait (20000));
    EXPECT_TRUE (first.success.load());
    EXPECT_TRUE (second.success.load());
    // Both transfers fetch the same body, so whichever one finishes last, the target holds the
    // whole of it.
    EXPECT_EQ (target.loadFileAsString(), body);
    EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty());
}

TEST (FileTransfer, AbandonedPartialFilesAreRemovedAndNothingElse)
{
    TestSupport::TemporaryDir dir;
    auto outside = dir / "outside.txt";
    outside.replaceWithText ("keep");
    auto folder = dir / "Downloads";
    folder.createDirectory();

    // The one name that matches the pattern: hidden, the target name "A.dmg", a sixteen-digit
    // lowercase hexadecimal tag and the ".part" suffix.
    const auto abandoned = folder.getChildFile (".A.dmg.0123456789abcdef.part");
    abandoned.replaceWithText ("half");
    // Each of these names differs from that pattern in just the one way noted beside it, so each
    // rule of the name test is checked on its own.
    const juce::File kept[] = {
        folder.getChildFile (".A.dmg.part"),                      // not a transfer's name
        folder.getChildFile ("A.dmg.0123456789abcdef.part"),      // not hidden
        folder.getChildFile (".A.dmg.0123456789ABCDEF.part"),     // not the tag's digits
        folder.getChildFile (".A.dmg.0123456789abcdef.part.txt"), // another suffix
        folder.getChildFile (".0123456789abcdef.part"),           // no target name
        folder.getChildFile ("A.dmg"),
    };
    for (auto& file : kept)
        file.replaceWithText ("keep");
    const auto link = folder.getChildFile (".B.dmg.fedcba9876543210.part");
    // A matching name that is a symbolic link to a file outside the folder; the clean-up must
    // neither remove the link nor reach through it to outside.txt.
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    const auto directory = folder.getChildFile (".C.dmg.fedcba9876543210.part");
    // A matching name that is a directory; only plain files are candidates for removal.
    ASSERT_TRUE (directory.createDirectory());

    // Exactly one removal, although three entries carry matching names.
    EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (folder), 1);
    EXPECT_FALSE (abandoned.exists());
    for (auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (directory.isDirectory());
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    // A folder that does not exist counts as zero removals.
    EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (dir / "missing"), 0);
}

TEST (FileTransfer, ABodyBeyondTheLargestFileFails)
{
    // One answer that never ends and gives no length, one that announces more than the cap.
    LoopbackHttpServer server (
        [] (const juce::String& head, juce::StreamingSocket& client)
        {
            // The "/announced" path declares 10000000 bytes, far above the 256 KiB cap; the other
            // path declares no length and never reaches an end.
            const bool announced = head.contains ("/announced");
            if (! LoopbackHttpServer::send (
                    client, "HTTP/1.1 200 OK\r\n" +
                                juce::String (announced ? "Content-Length: 10000000\r\n" : "") +
                                "Connection: close\r\n\r\n"))
                return;
            const std::string piece (4096, 'x');
            // 2560 pieces of 4096 bytes come to 10485760 bytes; waitUntilReady waits for the
            // socket to accept writes, so the handler gives up after 5 seconds once the client
            // stops reading, rather than hanging.
            for (int i = 0; i < 2560; ++i) // 10 MB at most, should the cap not hold
                if (client.waitUntilReady (false, 5000) != 1 ||
                    client.write (piece.data(), (int)piece.size()) < 0)
                    return;
        });

    for (auto path : { "endless", "announced" })
    {
        SCOPED_TRACE (path);
        TestSupport::TemporaryDir dir;
        const auto target = dir / "A.dmg";
        FileTransfer::Options options;
        // 256 * 1024 is 262144 bytes.
        options.maxLength = 256 * 1024;
        Waiter waiter;
        auto transfer = FileTransfer::create (juce::URL (server.baseURL() + path), target, &waiter, options);
        ASSERT_NE (transfer, nullptr);
        ASSERT_TRUE (transfer->start());
        ASSERT_TRUE (waiter.done.wait (20000));
        EXPECT_FALSE (waiter.success.load());
        EXPECT_FALSE (target.exists());
        EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty());
        // The transfer must stop reading at the cap, not merely reject the file after reading
        // everything the server sends.
        EXPECT_LE (transfer->getLengthDownloaded(), options.maxLength);
    }
    // The default cap is 64 << 30, which is 68719476736 bytes; the cast comes before the shift so
    // the value is computed in 64 bits.
    EXPECT_EQ (FileTransfer::Options().maxLength, (juce::int64)64 << 30);
}

TEST (FileTransfer, ASlowButSteadyTransferOutlastsTheStallLimit)
{
    // A piece every tenth of a second, for about three and a half stall limits in all: the time
    // without a byte never comes near the limit, however long the whole transfer takes.
    constexpr int pieces = 70, pieceBytes = 100, gapMs = 100;
    LoopbackHttpServer server (
        [] (const juce::String&, juce::StreamingSocket& client)
        {
            // The full length, 70 * 100 = 7000 bytes, is announced before any piece, so the client
            // knows how much is still to come.
            if (! LoopbackHttpServer::send (
                    client, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Length: " +
                                juce::String (pieces * pieceBytes) + "\r\nConnection: close\r\n\r\n"))
                return;
            const auto piece = juce::String::repeatedString ("x", pieceBytes);
            for (int i = 0; i < pieces; ++i)
            {
                // Each piece, the first included, follows a 100 ms gap: 70 gaps add up to about 7
                // seconds in all, against a stall limit of 2 seconds.
                juce::Thread::sleep (gapMs);
                if (! LoopbackHttpServer::send (client, piece))
                    return;
            }
        });

    TestSupport::TemporaryDir dir;
    const auto target = dir / "Slow.dmg";
    Waiter waiter;
    FileTransfer::Options options;
    options.stallTimeoutMs = 2000;
    auto transfer =
        FileTransfer::create (juce::URL (server.baseURL() + "Slow.dmg"), target, &waiter, options);
    ASSERT_NE (transfer, nullptr);
    ASSERT_TRUE (transfer->start());
    // The generous bound matters only to the success check; the transfer itself should take about
    // 7 seconds.
    ASSERT_TRUE (waiter.done.wait (300000));
    EXPECT_TRUE (waiter.success.load());
    EXPECT_EQ (target.getSize(), (juce::int64)pieces * pieceBytes);
}

namespace
{
    /** Serves one body with a validator, honouring "Range: bytes=N-" with "If-Range" the way
        the download server does. Its first answer may break off after breakAt bytes of the file.
        The knobs make it answer a range request the way a faulty server or cache might: a 206
        whatever If-Range said, a 206 carrying another validator (none when empty) or claiming
        another start or total, or a 416. Its dates, when set, go with every answer; If-Range
        matches its ETag or its Last-Modified date. */
    struct ResumingServer
    {
        // 50000 'a' followed by 50000 'b', so appending the rest at the wrong offset, or appending
        // a changed file, yields content that differs from the whole body.
        std::string body = std::string (50000, 'a') + std::string (50000, 'b');
        // The default validator is a strong ETag; the quotation marks are part of the value.
        juce::String etag = "\"v1\"";
        juce::String lastModified, date;
        // With honoursRanges off the server answers any range request with a 200 and the whole
        // body; ignoresIfRange answers any "bytes=" range with a 206; refusesRanges answers any
        // Range header with a 416.
        bool honoursRanges = true, ignoresIfRange = false, refusesRanges = false;
        // When unset, a 206 carries the normal ETag; when set to an empty string, the 206 carries
        // no ETag header at all.
        std::optional<juce::String> rangeETag;
        // -1 means that Content-Range reports the real start and the real total.
        juce::int64 rangeFrom = -1, rangeTotal = -1;
        // breakAt is set by the test thread and consumed by the server thread through exchange;
        // bytesSent adds up only the body bytes of complete writes.
        std::atomic<juce::int64> breakAt{ -1 }, bytesSent{ 0 };
        juce::StringArray heads;
        // Guards heads, which the server thread appends to and lastHead reads.
        juce::CriticalSection lock;

        // Declared after every field the handler reads, so the server is constructed after those
        // fields and destroyed before them.
        LoopbackHttpServer server{ [this] (const juce::String& head, juce::StreamingSocket& client)
                                   { answer (head, client); } };

        // Matches "Name:" at the start of a line, ignoring case, and returns the trimmed value of
        // the first such line, or an empty string when there is none; "Range" cannot match an
        // "If-Range" line because matching is anchored at the line start.
        static juce::String header (const juce::String& head, const juce::String& name)
        {
            for (auto& line : juce::StringArray::fromLines (head))
                if (line.startsWithIgnoreCase (name + ":"))
                    return line.fromFirstOccurrenceOf (":", false, false).trim();
            return {};
        }

        void answer (const juce::String& head, juce::StreamingSocket& client)
        {
            {
                // Scoped so the lock is released before any sending begins.
                const juce::ScopedLock l (lock);
                heads.add (head);
            }
            const auto size = (juce::int64)body.size();
            const auto range = header (head, "Range");
            if (refusesRanges && range.isNotEmpty())
            {
                LoopbackHttpServer::send (
                    client, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                juce::String (size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // A 206 is sent only when ranges are honoured, the Range value starts with "bytes=",
            // and If-Range is either ignored or equal to the current ETag or to the Last-Modified
            // date; otherwise the whole body goes out with a 200.
            const bool resumed =
                honoursRanges && range.startsWith ("bytes=") &&
                (ignoresIfRange || (etag.isNotEmpty() && header (head, "If-Range") == etag) ||
                 (lastModified.isNotEmpty() && header (head, "If-Range") == lastModified));
            // "bytes=40000-" becomes "40000-" after substring (6), then "40000", giving 40000.
            const auto from =
                resumed ? range.substring (6).upToFirstOccurrenceOf ("-", false, false).getLargeIntValue()
                        : (juce::int64)0;
            juce::String reply = resumed ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
            // rangeETag replaces the validator only on a 206; a 200 always carries the current
            // ETag.
            const auto validator = resumed ? rangeETag.value_or (etag) : etag;
            // For a resume at 40000 of 100000 bytes this writes "bytes 40000-99999/100000";
            // rangeFrom and rangeTotal falsify these numbers while the body still starts at from.
            if (resumed)
                reply << "Content-Range: bytes " << (rangeFrom >= 0 ? rangeFrom : from) << "-" << (size - 1)
                      << "/" << (rangeTotal >= 0 ? rangeTotal : size) << "\r\n";
            if (validator.isNotEmpty())
                reply << "ETag: " << validator << "\r\n";
            if (lastModified.isNotEmpty())
                reply << "Last-Modified: " << lastModified << "\r\n";
            if (date.isNotEmpty())
                reply << "Date: " << date << "\r\n";
            // Announces the bytes from the start to the end, 60000 for a resume at 40000, even
            // when breakAt cuts the body short.
            reply << "Content-Length: " << (size - from) << "\r\nConnection: close\r\n\r\n";
            if (! LoopbackHttpServer::send (client, reply))
                return;
            // exchange resets breakAt to -1, so only the first answer after it was set is broken
            // off.
            const auto end = breakAt.exchange (-1);
            // A break point at or before the start is ignored and the whole rest is sent: breakAt
            // 40000 with a start of 0 sends 40000 of the 100000 announced bytes.
            const auto last = end > from ? end : size;
            // Counted only when every byte was written, so a test can compare the count with the
            // exact rest, such as 100000 - 40000.
            if (client.write (body.data() + from, (int)(last - from)) == (int)(last - from))
                bytesSent += last - from;
        }

        juce::String lastHead()
        {
            const juce::ScopedLock l (lock);
            // StringArray's operator[] returns an empty string for an index out of range, so this
            // yields "" before any request has arrived.
            return heads[heads.size() - 1];
        }
    };

    // The default values, a failure resumed from 0, are what runTransfer returns when creating,
    // starting or waiting fails.
    struct TransferRun
    {
        bool success = false;
        juce::int64 resumedFrom = 0;
    };

    // Options is taken by value, so forcing resumable and owner leaves the caller's copy
    // untouched.
    TransferRun runTransfer (const juce::String& address, const juce::File& target,
                             FileTransfer::Options options)
    {
        options.resumable = true;
        // Every run uses the same owner, which the resume record then carries and the record check
        // compares.
        options.owner = "Corvina";
        Waiter waiter;
        auto transfer = FileTransfer::create (juce::URL (address), target, &waiter, options);
        // Any failure to create, start or finish within 20 seconds reads as an unsuccessful run.
        if (transfer == nullptr || ! transfer->start() || ! waiter.done.wait (20000))
            return {};
        // getResumedFrom is the offset the transfer continued from; the tests read 0 as "started
        // over".
        return { waiter.success.load(), transfer->getResumedFrom() };
    }
} // namespace

namespace
{
    // Used as a Last-Modified date, or as a Date header as late as that Last-Modified date.
    const char* const modifiedDate = "Sun, 06 Nov 1994 08:49:37 GMT";
    // One second after modifiedDate; as a Date header it makes modifiedDate count as a strong
    // validator.
    const char* const secondLater = "Sun, 06 Nov 1994 08:49:38 GMT";
} // namespace

TEST (FileTransfer, ABrokenTransferResumesWithOnlyTheRest)
{
    // A strong ETag, or a Last-Modified date a second older than the answer itself in an answer
    // without an ETag, identifies the version whose rest is asked for.
    const struct
    {
        const char* name;
        juce::String etag, lastModified, date, validator;
    } cases[] = {
        { "a strong ETag", "\"v1\"", modifiedDate, modifiedDate, "\"v1\"" },
        { "a strong date, no ETag", {}, modifiedDate, secondLater, modifiedDate },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ResumingServer server;
        server.etag = c.etag;
        server.lastModified = c.lastModified;
        server.date = c.date;
        TestSupport::TemporaryDir dir;
        const auto target = dir / "Corvina-1.2.0.dmg";
        const auto address = server.server.baseURL() + "Corvina-1.2.0.dmg";
        // 40000 falls inside the run of 'a's, so the rest still contains all 50000 'b's.
        const juce::int64 half = 40000;

        // The first answer breaks off after 40000 bytes, so the first run fails and leaves exactly
        // those bytes in its partial file.
        server.breakAt = half;
        EXPECT_FALSE (runTransfer (address, target, {}).success);
        auto partials = partialFilesIn (dir.get());
        ASSERT_EQ (partials.size(), 1);
        EXPECT_EQ (partials[0].getSize(), half);
        FileTransfer::ResumeRecord record;
        // The record keeps the address, the validator the answer carried, the full length of
        // 100000 taken from Content-Length, and the owner given by runTransfer.
        ASSERT_TRUE (FileTransfer::readResumeRecord (partials[0], record));
        EXPECT_EQ (record.address, address);
        EXPECT_EQ (record.validator, c.validator);
        EXPECT_EQ (record.length, (juce::int64)server.body.size());
        EXPECT_EQ (record.owner, "Corvina");

        // A new hub's clean-up keeps it for resuming.
        EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (dir.get(), [] (auto&) { return true; }), 0);

        // Reset so the count covers only the answer to the resume request.
        server.bytesSent = 0;
        const auto resumed = runTransfer (address, target, {});
        EXPECT_TRUE (resumed.success);
        EXPECT_EQ (resumed.resumedFrom, half);
        // The resume must fetch only 100000 - 40000 = 60000 bytes.
        EXPECT_EQ (server.bytesSent.load(), (juce::int64)server.body.size() - half);
        // Surrounding the header with CR LF on both sides makes a whole line match, not a
        // fragment.
        EXPECT_TRUE (server.lastHead().contains ("\r\nRange: bytes=40000-\r\n"));
        EXPECT_TRUE (server.lastHead().contains ("\r\nIf-Range: " + c.validator + "\r\n"));
        EXPECT_EQ (target.loadFileAsString().toStdString(), server.body);
        EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty());
        // The record file goes away together with the partial file once the target is whole.
        EXPECT_EQ (dir.get().findChildFiles (juce::File::findFiles, false, "*.resume").size(), 0);
    }
}

TEST (FileTransfer, AResumeTheServerRefusesOrThatFailsItsChecksIsNeverAppended)
{
    // Whatever the server answers to the request for the rest, the file is either its one
    // version whole or nothing: a 206 is appended only when it carries the recorded validator
    // and exactly the rest, anything else starts the file over. An answer without a strong
    // validator keeps nothing to resume from: the next transfer starts over at once.
    const auto changed = [] (ResumingServer& s)
    {
        // A new strong ETag and a new body, so an honoured If-Range of "v1" no longer matches and
        // the server replies with a 200 carrying the 'c' body.
        s.etag = "\"v2\"";
        s.body = std::string (100000, 'c');
    };
    struct Case
    {
        const char* name;
        // Applied between the two runs, so it affects only the answer to the second transfer.
        std::function<void (ResumingServer&, FileTransfer::Options&)> change;
        bool succeeds;
        bool askedAgain = true; ///< the answer to the range request was dropped, the whole file asked for
        std::function<void (ResumingServer&)> first = nullptr; ///< how the broken first answer differs
        bool kept = true; ///< the broken first transfer left its file and record to resume from
    };
    // Builds a server without an ETag whose Last-Modified is modifiedDate and whose Date is the
    // given value; only secondLater makes that date strong.
    const auto datedOnly = [] (const char* date)
    {
        return [date] (ResumingServer& s)
        {
            s.etag = {};
            s.lastModified = modifiedDate;
            s.date = date;
        };
    };
    // A weak ETag alongside a date that the one-second rule makes strong.
    const auto weakAndDated = [] (ResumingServer& s)
    {
        s.etag = "W/\"v1\"";
        s.lastModified = modifiedDate;
        s.date = secondLater;
    };
    // The second parameter is the unused Options.
    const auto changedWeak = [] (ResumingServer& s, auto&)
    {
        // Another file under the same date: only the weak ETag tells.
        s.etag = "W/\"v2\"";
        s.body = std::string (100000, 'c');
    };
    // Traced example: in "the server sends the whole file" the range request gets a 200, so the
    // run succeeds without a third request, two heads are logged, and the last head still carries
    // Range because a record was kept.
    const Case cases[] = {
        { "the server sends the whole file", [] (ResumingServer& s, auto&) { s.honoursRanges = false; }, true,
          false },
        { "the file changed on the server", [&] (ResumingServer& s, auto&) { changed (s); }, true, false },
        { "a 206 of the changed file, If-Range ignored",
          [&] (ResumingServer& s, auto&)
          {
              changed (s);
              // The server now sends a 206 with the new ETag "v2" in spite of If-Range "v1"; the
              // mismatch with the record drops that answer and the whole file is asked for again.
              s.ignoresIfRange = true;
          },
          true },
        { "a 206 carrying another validator",
          [] (ResumingServer& s, auto&)
          {
              s.ignoresIfRange = true;
              // A 206 labelled "v2" whose body is still the old one; the label alone must make the
              // transfer start over.
              s.rangeETag = "\"v2\"";
          },
          true },
        { "a 206 without a validator", [] (ResumingServer& s, auto&) { s.rangeETag = juce::String(); },
          true },
        { "a 206 with a weak validator", [] (ResumingServer& s, auto&) { s.rangeETag = "W/\"v1\""; }, true },
        { "the range starts elsewhere", [] (ResumingServer& s, auto&) { s.rangeFrom = 0; }, true },
        { "the range is of another length", [] (ResumingServer& s, auto&) { s.rangeTotal = 200000; }, true },
        { "the range is refused (416)", [] (ResumingServer& s, auto&) { s.refusesRanges = true; }, true },
        { "the published length differs", [] (ResumingServer&, auto& o) { o.expectedLength = 100001; }, false,
          false },
        { "a weak ETag that changed, the date the same", changedWeak, true, false, weakAndDated, false },
        { "a weak ETag only", [] (ResumingServer&, auto&) {}, true, false,
          [] (ResumingServer& s) { s.etag = "W/\"v1\""; }, false },
        { "a date as late as the answer's own", [] (ResumingServer&, auto&) {}, true, false,
          datedOnly (modifiedDate), false },
        { "a date in an answer without a Date", [] (ResumingServer&, auto&) {}, true, false, datedOnly (""),
          false },
        { "a strong date, then a 206 with a weak ETag of another file", changedWeak, true, true,
          datedOnly (secondLater) },
        { "a strong date, then a 206 with a strong ETag",
          [] (ResumingServer& s, auto&) { s.rangeETag = "\"v1\""; }, true, true, datedOnly (secondLater) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ResumingServer server;
        TestSupport::TemporaryDir dir;
        const auto target = dir / "Corvina-1.2.0.dmg";
        const auto address = server.server.baseURL() + "Corvina-1.2.0.dmg";
        // Alters the server before the broken first answer, when the case needs it.
        if (c.first != nullptr)
            c.first (server);
        server.breakAt = 40000;
        ASSERT_FALSE (runTransfer (address, target, {}).success);
        // A first answer without a strong validator leaves neither a partial file nor a record
        // behind.
        ASSERT_EQ (partialFilesIn (dir.get()).size(), c.kept ? 1 : 0);

        FileTransfer::Options options;
        c.change (server, options);
        const auto run = runTransfer (address, target, options);
        EXPECT_EQ (run.success, c.succeeds);
        if (c.succeeds)
        {
            EXPECT_EQ (run.resumedFrom, 0); // started over
            EXPECT_EQ (target.loadFileAsString().toStdString(), server.body);
            // Three heads are the broken first answer, the range request and the new whole-file
            // request; two means the second request's answer was used.
            EXPECT_EQ (server.heads.size(), c.askedAgain ? 3 : 2);
            // Without a record nothing was asked for but the whole file.
            EXPECT_EQ (server.lastHead().containsIgnoreCase ("\r\nRange:"), c.kept && ! c.askedAgain);
        }
        else
            EXPECT_FALSE (target.exists());
        // Whatever the outcome, nothing is left to resume from.
        EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty());
        // Record files must be gone as well as partial files.
        EXPECT_EQ (dir.get().findChildFiles (juce::File::findFiles, false, "*.resume").size(), 0);
    }
}

TEST (FileTransfer, TheCleanUpKeepsOnlyRecentWantedPartialFilesWithAValidRecord)
{
    TestSupport::TemporaryDir dir;
    // A valid record: a format line, then address, validator, length and owner; length 100 exceeds
    // the 4 bytes of "half" in the partial file, so the file is still incomplete.
    const juce::String valid = "sandolo-resume 1\naddress=https://updates.example/A.dmg\nvalidator=\"v1\"\n"
                               "length=100\nowner=Corvina\n";
    struct Case
    {
        const char* name;
        juce::String record;
        // weekOld backdates the partial file by 8 days; kept is the expected outcome for both the
        // partial file and its record.
        bool weekOld, kept;
    };
    // Each case changes the valid record, the file's age or the predicate's answer in exactly one
    // way.
    const Case cases[] = {
        { "valid", valid, false, true },
        { "no longer offered", valid.replace ("Corvina", "Gone"), false, false },
        { "a week old", valid, true, false },
        { "no record", {}, false, false },
        { "another format", valid.replace ("resume 1", "resume 2"), false, false },
        { "a header injected", valid.replace ("\"v1\"", "\"v1\"\rX-Other: 1"), false, false },
        { "a field twice", valid + "owner=Other\n", false, false },
        { "length not a number", valid.replace ("100", "-1"), false, false },
        { "the file is already whole", valid.replace ("100", "4"), false, false },
        { "too large", valid + juce::String::repeatedString ("x", 5000), false, false },
    };

    // Adding i to 0x1000000000000000 keeps the tag at sixteen hex digits: i = 2 gives
    // "1000000000000002".
    auto partialOf = [&] (int i)
    { return dir / (".A.dmg." + juce::String::toHexString (0x1000000000000000LL + i) + ".part"); };
    auto recordOf = [&] (int i)
    { return dir / (".A.dmg." + juce::String::toHexString (0x1000000000000000LL + i) + ".resume"); };
    for (int i = 0; i < (int)std::size (cases); ++i)
    {
        partialOf (i).replaceWithText ("half");
        if (cases[i].record.isNotEmpty())
            recordOf (i).replaceWithText (cases[i].record);
        // Backdated 8 days, past the one-week age described by the case name.
        if (cases[i].weekOld)
            partialOf (i).setLastModificationTime (juce::Time::getCurrentTime() -
                                                   juce::RelativeTime::days (8));
    }
    // A record with no partial file beside it is removed.
    const auto orphan = dir / ".B.dmg.00000000000000ff.resume";
    orphan.replaceWithText (valid);
    // Not hidden and without a tag, so it is no transfer's file and must be left alone.
    const auto unrelated = dir / "A.dmg.resume";
    unrelated.replaceWithText (valid);

    // The predicate rejects only the owner "Gone", so every other case falls or stands on its
    // record and age.
    FileTransfer::removeAbandonedPartialFiles (dir.get(), [] (const FileTransfer::ResumeRecord& r)
                                               { return r.owner != "Gone"; });
    for (int i = 0; i < (int)std::size (cases); ++i)
    {
        EXPECT_EQ (partialOf (i).exists(), cases[i].kept) << cases[i].name;
        EXPECT_EQ (recordOf (i).exists(), cases[i].kept) << cases[i].name;
    }
    EXPECT_FALSE (orphan.exists());
    EXPECT_TRUE (unrelated.exists());

    // Without a predicate nothing is kept: the folders of transfers that never resume.
    EXPECT_EQ (FileTransfer::removeAbandonedPartialFiles (dir.get()), 1);
    // Only case 0 survived the first clean-up, so the second call removed one entry, and both its
    // partial file and its record are gone.
    EXPECT_FALSE (partialOf (0).exists() || recordOf (0).exists());
}

TEST (FileTransfer, APublishedDigestDecidesWhetherTheFileIsKeptAResumedOneIncluded)
{
    // Hex digest of the whole body computed with juce::SHA256, as a server would publish it.
    const auto sha256Of = [] (const std::string& body)
    { return juce::SHA256 (body.data(), body.size()).toHexString(); };

    {
        SCOPED_TRACE ("a whole download");
        ResumingServer server;
        TestSupport::TemporaryDir dir;
        const auto target = dir / "Corvina-1.2.0.dmg";
        const auto address = server.server.baseURL() + "Corvina-1.2.0.dmg";
        // Uppercase hex is accepted, while a digest of other content, a 63-digit truncation and
        // text that is not hex all reject the file.
        const struct
        {
            juce::String digest;
            bool kept;
        } cases[] = {
            { sha256Of (server.body), true },
            { sha256Of (server.body).toUpperCase(), true },
            { sha256Of (server.body + "x"), false },
            { sha256Of (server.body).substring (1), false },
            { "not a digest", false },
        };
        for (auto& c : cases)
        {
            SCOPED_TRACE (c.digest);
            // Deleted so a file kept by an earlier case cannot satisfy this case's check.
            target.deleteFile();
            FileTransfer::Options options;
            options.expectedSha256 = c.digest;
            EXPECT_EQ (runTransfer (address, target, options).success, c.kept);
            EXPECT_EQ (target.existsAsFile(), c.kept);
            EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty());
        }
    }

    {
        // A server that keeps its validator while the file changes answers the resume with a
        // 206 that passes every header check: only the digest shows the two files joined.
        SCOPED_TRACE ("a resume of a file changed under the same validator");
        ResumingServer server;
        TestSupport::TemporaryDir dir;
        const auto target = dir / "Corvina-1.2.0.dmg";
        const auto address = server.server.baseURL() + "Corvina-1.2.0.dmg";
        // The first run breaks at 40000, leaving 40000 'a' bytes and a record holding the
        // validator "v1".
        server.breakAt = 40000;
        ASSERT_FALSE (runTransfer (address, target, {}).success);
        ASSERT_EQ (partialFilesIn (dir.get()).size(), 1);

        // The body changes while the ETag stays "v1", so the 206 passes every header check and
        // would join 40000 'a' bytes to 60000 'n' bytes.
        server.body = std::string (100000, 'n');
        FileTransfer::Options options;
        options.expectedSha256 = sha256Of (server.body);
        const auto spliced = runTransfer (address, target, options);
        // Shows the transfer really did append, so it was the digest that rejected the joined
        // file.
        EXPECT_EQ (spliced.resumedFrom, 40000);
        EXPECT_FALSE (spliced.success);
        EXPECT_FALSE (target.exists());
        // After a failed digest both the partial file and its record are removed, so nothing
        // remains to resume from.
        EXPECT_TRUE (partialFilesIn (dir.get()).isEmpty()) << "never resumed again";
        EXPECT_EQ (dir.get().findChildFiles (juce::File::findFiles, false, "*.resume").size(), 0);

        // With nothing left to resume, this run starts at 0 and its whole body matches the digest.
        const auto again = runTransfer (address, target, options);
        EXPECT_TRUE (again.success);
        EXPECT_EQ (again.resumedFrom, 0);
        EXPECT_EQ (target.loadFileAsString().toStdString(), server.body);
    }
}
