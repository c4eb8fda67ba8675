#include "AccountService.h"

#include <juce_cryptography/juce_cryptography.h>

#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    // The only redirect target that authorizePage, authorizeSubmit and token accept; issued codes
    // are sent back to it.
    const char* const redirectURI = "qmhub://oauth2";

    juce::String baseURL (const httplib::Request& request)
    {
        return "http://" + juce::String (request.get_header_value ("Host")) + "/";
    }

    bool isLoopbackPeer (const httplib::Request& request)
    {
        const auto& peer = request.remote_addr;
        return peer.rfind ("127.", 0) == 0 || peer == "::1" || peer == "::ffff:127.0.0.1";
    }

    /** Random lower-case hexadecimal text that never starts with "0": the hub stores tokens as
        numbers, which would drop a leading zero. */
    std::string randomHex (int digits)
    {
        // One shared device for every caller; the mutex serialises draws because handlers may run
        // on several server threads at once.
        static std::mutex randomLock;
        static std::random_device device;
        const std::lock_guard<std::mutex> guard (randomLock);
        const char* hex = "0123456789abcdef";
        std::string text;

        // The first digit is drawn from 1..15, so it is one of "1" to "f"; later digits use all
        // sixteen. randomHex (40) yields 40 characters.
        for (int i = 0; i < digits; ++i)
            text += hex[(i == 0 ? 1 + device() % 15 : device() % 16)];

        return text;
    }

    /** What the server keeps of a code or token: a hash, useless to whoever reads the state. */
    std::string hashOf (const std::string& secret)
    {
        // Stored keys are 64 hex digits. A lookup hashes the value the client presents and finds
        // that hash in the map, so raw codes and tokens exist only in replies.
        return juce::SHA256 (secret.data(), secret.size()).toHexString().toStdString();
    }

    std::string hashOf (const juce::String& secret)
    {
        return hashOf (secret.toStdString());
    }

    /** Replaces the file with the text in one step, through a sibling written and flushed first, so
        a crash leaves either the old state or the new one. The file is readable by its owner only:
        it holds the sandbox's sessions. */
    bool writePrivateFileAtomically (const juce::File& file, const std::string& text)
    {
        // Creating the parent first lets the very first save succeed when the state folder does
        // not exist yet.
        file.getParentDirectory().createDirectory();
        const auto target = file.getFullPathName().toStdString();
        // The temporary sits next to the target, so the final rename stays within one directory
        // and replaces the file in a single step.
        const auto temporary = target + ".new";
        ::unlink (temporary.c_str());

        // O_EXCL after removing any leftover makes the open fail rather than reuse a file that
        // reappeared in between; mode 0600 applies because the file is new.
        const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

        if (fd < 0)
            return false;

        bool ok = true;

        // Short writes continue from where they stopped, and EINTR is retried. A zero-byte write
        // or any other error ends the loop with ok false.
        for (size_t written = 0; ok && written < text.size();)
        {
            const auto n = ::write (fd, text.data() + written, text.size() - written);

            if (n > 0)
                written += (size_t)n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }

        // close is evaluated before `ok` in each conjunction, so fsync and close always run and
        // the descriptor is never leaked. The data reaches the disk before the name points at it.
        ok = ::fsync (fd) == 0 && ok;
        ok = ::close (fd) == 0 && ok;
        ok = ok && ::rename (temporary.c_str(), target.c_str()) == 0;

        // On any failure only the temporary goes away; the previous state file stays as it was.
        if (! ok)
            ::unlink (temporary.c_str());

        return ok;
    }

    // Builds a JSON object from name/value pairs. The var holds the DynamicObject by reference
    // count, so nothing needs deleting here.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* result = new juce::DynamicObject();

        for (auto& [name, value] : properties)
            result->setProperty (name, value);

        return juce::var (result);
    }

    juce::String htmlEscape (const juce::String& text)
    {
        // "&" is replaced first so the ampersands of the entities added later are not escaped a
        // second time. For example, "<a&b>" becomes "&lt;a&amp;b&gt;".
        return text.replace ("&", "&amp;")
            .replace ("<", "&lt;")
            .replace (">", "&gt;")
            .replace ("\"", "&quot;")
            .replace ("'", "&#39;");
    }

    void sendJSON (httplib::Response& response, int status, const juce::var& value)
    {
        response.status = status;
        // The second argument asks for the compact, single-line JSON form.
        response.set_content (juce::JSON::toString (value, true).toStdString(), "application/json");
    }

    // The error body has the shape {"error": ..., "error_description": ...} with the given status,
    // as the token and API handlers reply.
    void sendError (httplib::Response& response, int status, const char* error, const char* description)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("error", error);
        object->setProperty ("error_description", description);
        sendJSON (response, status, juce::var (object));
    }

    // Only the title is escaped here. The body goes in as given, so callers must escape any
    // request-derived text they put into it, as authorizePage does with its hidden fields.
    void sendPage (httplib::Response& response, const juce::String& title, const juce::String& body,
                   int status = 200)
    {
        response.status = status;
        response.set_content (("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                               htmlEscape (title) + "</title></head>\n<body>\n<h1>" + htmlEscape (title) +
                               "</h1>\n" + body + "\n</body></html>\n")
                                  .toStdString(),
                              "text/html; charset=utf-8");
    }

    /** The fields of a form body (or of the query when there is no body). */
    httplib::Params formFields (const httplib::Request& request)
    {
        // A non-empty body is parsed as URL-encoded form data and the query string is then ignored
        // entirely; only an empty body falls back to the query parameters.
        httplib::Params fields;

        if (! request.body.empty())
            httplib::detail::parse_query_text (request.body, fields);
        else
            fields = request.params;

        return fields;
    }

    juce::String field (const httplib::Params& fields, const char* name)
    {
        // A missing field reads as an empty string, which then fails the comparisons against the
        // configured client and redirect values.
        auto found = fields.find (name);
        return found == fields.end() ? juce::String() : juce::String::fromUTF8 (found->second.c_str());
    }

    // Computes the PKCE S256 challenge as the base64url form of the SHA-256 of the verifier's
    // UTF-8 bytes without padding. The 32-byte digest gives 44 base64 characters ending in one
    // "=", so the result has 43 characters.
    juce::String s256 (const juce::String& verifier)
    {
        const auto utf8 = verifier.toStdString();
        const auto raw = juce::SHA256 (utf8.data(), utf8.size()).getRawData();
        return juce::Base64::toBase64 (raw.getData(), raw.getSize())
            .replaceCharacter ('+', '-')
            .replaceCharacter ('/', '_')
            .trimCharactersAtEnd ("=");
    }

    void appendChunk (std::string& png, const char* type, const std::string& data)
    {
        // PNG stores 32-bit values most significant byte first; 0x00000D00 is appended as the
        // bytes 00 00 0D 00.
        auto putBE32 = [&png] (juce::uint32 value)
        {
            for (int shift = 24; shift >= 0; shift -= 8)
                png += (char)((value >> shift) & 0xff);
        };

        // The length counts the data alone, not the type or the CRC, so the empty IEND chunk still
        // takes 12 bytes.
        putBE32 ((juce::uint32)data.size());
        std::string body (type, 4);
        body += data;
        png += body;
        // The zlib CRC-32, started from 0, covers the four type bytes plus the data, which is why
        // they are gathered in `body` first.
        putBE32 ((juce::uint32)crc32 (0, reinterpret_cast<const Bytef*> (body.data()), (uInt)body.size()));
    }
} // namespace

// Reads the client credentials from the `oauth` element's attributes. It returns false when the
// XML does not parse, and fails when the element is absent or either value is empty; without the
// element the outputs keep what the caller passed in.
bool AccountService::readClient (const juce::File& deploymentFile, juce::String& clientId,
                                 juce::String& clientSecret)
{
    auto xml = juce::parseXML (deploymentFile);

    if (xml == nullptr)
        return false;

    if (auto* oauth = xml->getChildByName ("oauth"))
    {
        clientId = oauth->getStringAttribute ("clientId");
        clientSecret = oauth->getStringAttribute ("clientSecret");
    }

    return clientId.isNotEmpty() && clientSecret.isNotEmpty();
}

std::string AccountService::makePNG (int width, int height, juce::uint32 argb)
{
    // Only the low 24 bits are used: the alpha byte is dropped because the image is 8-bit RGB.
    const int red = (int)((argb >> 16) & 0xff), green = (int)((argb >> 8) & 0xff), blue = (int)(argb & 0xff);
    std::string raw;

    for (int y = 0; y < height; ++y)
    {
        // Each PNG scanline starts with its own filter byte, so a 96×64 image has 64 × (1 + 96 ×
        // 3) = 18,496 raw bytes.
        raw += '\0'; // no filter

        for (int x = 0; x < width; ++x)
        {
            // Doubling the offsets measures the distance from the centre in half pixels and avoids
            // fractions. The test dx² + dy² < height²/2 gives a disc of radius height/(2√2); at
            // height 64 that is about 22.6 pixels.
            const int dx = 2 * x - width, dy = 2 * y - height;
            const bool inDisc = dx * dx + dy * dy < (height * height) / 2;
            // Inside the disc each channel moves half-way to white: 0x80 (128) becomes 191, while
            // 255 stays 255.
            auto shade = [inDisc] (int value) { return (char)(inDisc ? (value + 255) / 2 : value); };
            raw += shade (red);
            raw += shade (green);
            raw += shade (blue);
        }
    }

    // compressBound gives zlib's worst-case output size for the buffer. compress2 at level 9 then
    // writes compressedSize back as the real length, and the resize trims the string to it.
    uLongf compressedSize = compressBound ((uLong)raw.size());
    std::string compressed (compressedSize, '\0');
    compress2 (reinterpret_cast<Bytef*> (compressed.data()), &compressedSize,
               reinterpret_cast<const Bytef*> (raw.data()), (uLong)raw.size(), 9);
    compressed.resize (compressedSize);

    std::string header;

    // The IHDR data begins with the width and height, each as a big-endian 32-bit value.
    for (auto value : { (juce::uint32)width, (juce::uint32)height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header += (char)((value >> shift) & 0xff);

    header += std::string ("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace

    // The fixed eight-byte PNG signature is followed by chunks in the order the format requires:
    // IHDR, then IDAT, then IEND.
    std::string png ("\x89PNG\r\n\x1a\n", 8);
    appendChunk (png, "IHDR", header);
    appendChunk (png, "IDAT", compressed);
    appendChunk (png, "IEND", {});
    return png;
}

bool AccountService::isControlRequest (const httplib::Request& request) const
{
    // With no token (no control file configured, or the write failed), every control route
    // refuses; a token only counts when it comes from a loopback peer.
    if (controlToken.empty() || ! isLoopbackPeer (request))
        return false;
    const auto given = request.get_header_value ("X-Sandbox-Control");
    if (given.size() != controlToken.size())
        return false;
    // The differences of all bytes are OR-ed together, so the comparison time does not depend on
    // where the first mismatch lies.
    unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= (unsigned char)(given[i] ^ controlToken[i]);
    return difference == 0;
}

bool AccountService::writeControlToken (juce::String& errorMessage)
{
    // Any local user can reach a loopback port; only who can read this file (its owner) may
    // script the server.
    const auto path = settings.controlTokenFile.getFullPathName();
    // A fresh 48-digit token is made on every load, so a token from an earlier run stops working.
    controlToken = randomHex (48);
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_TRUNC reuses an existing
    // file, and the fchmod below sets 0600 on it too, because the mode in open applies only when
    // the file is created.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A single write call must take the whole token; a short write counts as a failure.
    const bool written =
        fd >= 0 && ::fchmod (fd, 0600) == 0 &&
        ::write (fd, controlToken.data(), controlToken.size()) == (ssize_t)controlToken.size();
    if (fd >= 0)
        ::close (fd);
    if (! written)
    {
        // Clearing the token on failure leaves the control routes closed rather than open to a
        // value nobody can read.
        controlToken.clear();
        errorMessage = "cannot write the control token file " + path;
    }
    return written;
}

// Order matters: the settings are stored, then the control token is written if a file is named,
// then the accounts file is read, then saved state is merged in. It returns false with a message
// on a token failure, an accounts file that is not a JSON object, or no accounts at all.
bool AccountService::load (const Settings& newSettings, juce::String& errorMessage)
{
    settings = newSettings;
    if (settings.controlTokenFile != juce::File() && ! writeControlToken (errorMessage))
        return false;
    const auto parsed = juce::JSON::parse (settings.accountsFile);

    if (! parsed.isObject())
    {
        errorMessage = "cannot read the accounts file " + settings.accountsFile.getFullPathName();
        return false;
    }

    if (auto* list = parsed.getProperty ("accounts", {}).getArray())
    {
        for (auto& entry : *list)
        {
            Account account;
            account.user = entry.getProperty ("user", {}).toString();
            account.email = entry.getProperty ("email", {}).toString();
            account.password = entry.getProperty ("password", {}).toString();
            account.fullName = entry.getProperty ("fullname", {}).toString();
            // An absent colour falls back to opaque mid-grey; a value such as "ff3366cc" is parsed
            // as hex to 0xff3366cc.
            account.colour =
                (juce::uint32)entry.getProperty ("colour", "ff808080").toString().getHexValue32();

            // Each product keeps its "id" as whatever JSON value was given, while its name and
            // identifier become text.
            if (auto* owned = entry.getProperty ("products", {}).getArray())
                for (auto& product : *owned)
                    account.products.push_back (
                        { product.getProperty ("id", {}), product.getProperty ("name", {}).toString(),
                          product.getProperty ("product_identifier", {}).toString() });

            accounts.push_back (std::move (account));
        }
    }

    // This also covers a file whose "accounts" is missing or is not an array.
    if (accounts.empty())
    {
        errorMessage = "no accounts in " + settings.accountsFile.getFullPathName();
        return false;
    }

    // State is restored after the accounts file is read, so a saved account whose e-mail matches
    // an account in the file is skipped.
    if (settings.stateFile.existsAsFile())
    {
        const auto state = juce::JSON::parse (settings.stateFile);

        if (state.isObject())
            restoreState (state);
        else // keep it for a look, but never let a damaged file stop the sandbox
            settings.stateFile.moveFileTo (
                settings.stateFile.getSiblingFile (settings.stateFile.getFileName() + ".unreadable"));
    }

    return true;
}

// Signed-up accounts compare the SHA-256 of salt + given against the stored hash. Accounts from
// the accounts file compare plain text, and an empty password there never matches.
bool AccountService::Account::passwordMatches (const juce::String& given) const
{
    if (passwordHash.isNotEmpty())
        return hashOf (passwordSalt + given) == passwordHash.toStdString();

    return password.isNotEmpty() && password == given;
}

juce::var AccountService::settingsAsJSON() const
{
    // The caller must hold `lock`: the control routes take it, and stateAsJSON runs under
    // saveState's caller.
    return object ({ { "hub_version", sandboxSettings.hubVersion }, { "flaky", sandboxSettings.flaky } });
}

juce::var AccountService::stateAsJSON() const
{
    // Only hashes go to disk, never raw codes or tokens. Only signed-up accounts are written,
    // since the others come back from the accounts file on each load, so plain-text passwords are
    // never saved.
    juce::Array<juce::var> codeList, accessList, refreshList, accountList;

    for (auto& [hash, code] : codes)
        codeList.add (object ({ { "hash", juce::String (hash) },
                                { "email", code.email },
                                { "client_id", code.clientId },
                                { "redirect_uri", code.redirectURI },
                                { "code_challenge", code.challenge },
                                { "code_challenge_method", code.challengeMethod } }));

    for (auto& [hash, email] : accessTokens)
        accessList.add (object ({ { "hash", juce::String (hash) }, { "email", email } }));

    for (auto& [hash, email] : refreshTokens)
        refreshList.add (object ({ { "hash", juce::String (hash) }, { "email", email } }));

    for (auto& account : accounts)
        if (account.signedUp)
            accountList.add (object ({ { "user", account.user },
                                       { "email", account.email },
                                       { "fullname", account.fullName },
                                       { "password_salt", account.passwordSalt },
                                       { "password_hash", account.passwordHash } }));

    return object ({ { "codes", codeList },
                     { "access_tokens", accessList },
                     { "refresh_tokens", refreshList },
                     { "accounts", accountList },
                     { "settings", settingsAsJSON() } });
}

void AccountService::restoreState (const juce::var& state)
{
    // Entries with neither a hash nor an e-mail are skipped; an entry with only one of them is
    // still used.
    auto each = [&state] (const char* name, auto&& use)
    {
        if (auto* list = state.getProperty (name, {}).getArray())
            for (auto& entry : *list)
                if (entry.getProperty ("hash", {}).toString().isNotEmpty() ||
                    entry.getProperty ("email", {}).toString().isNotEmpty())
                    use (entry);
    };
    auto text = [] (const juce::var& entry, const char* name)
    { return entry.getProperty (name, {}).toString(); };

    each ("accounts",
          [&] (const juce::var& entry)
          {
              // findAccount ignores case, so a saved account clashing with any known e-mail is
              // dropped.
              if (findAccount (text (entry, "email")) != nullptr)
                  return;

              Account account;
              account.user = text (entry, "user");
              account.email = text (entry, "email");
              account.fullName = text (entry, "fullname");
              account.passwordSalt = text (entry, "password_salt");
              account.passwordHash = text (entry, "password_hash");
              account.signedUp = true;

              // Without a hash the account could never sign in, because passwordMatches would fall
              // back to its empty plain password; such entries are not restored.
              if (account.passwordHash.isNotEmpty())
                  accounts.push_back (account);
          });

    each ("codes",
          [&] (const juce::var& entry)
          {
              // Keys are the stored hashes, so a later entry with the same hash replaces an
              // earlier one.
              codes[text (entry, "hash").toStdString()] = { text (entry, "email"), text (entry, "client_id"),
                                                            text (entry, "redirect_uri"),
                                                            text (entry, "code_challenge"),
                                                            text (entry, "code_challenge_method") };
          });

    each ("access_tokens", [&] (const juce::var& entry)
          { accessTokens[text (entry, "hash").toStdString()] = text (entry, "email"); });
    each ("refresh_tokens", [&] (const juce::var& entry)
          { refreshTokens[text (entry, "hash").toStdString()] = text (entry, "email"); });

    const auto saved = state.getProperty ("settings", {});
    // A missing "settings" object reads as an empty hub version and flaky off.
    sandboxSettings.hubVersion = saved.getProperty ("hub_version", {}).toString();
    sandboxSettings.flaky = (bool)saved.getProperty ("flaky", false);
}

// Callers hold `lock` (authorizeSubmit, token, issueTokens, signUp and the settings route). The
// whole state is rewritten each time, and a failed write is only logged; the request that caused
// it still succeeds.
void AccountService::saveState()
{
    if (settings.stateFile == juce::File())
        return;

    if (! writePrivateFileAtomically (settings.stateFile, juce::JSON::toString (stateAsJSON()).toStdString()))
        std::cerr << "SandboxAccountServer: cannot write " << settings.stateFile.getFullPathName() << "\n";
}

// Returns the first account whose e-mail matches, ignoring case. The pointer points into
// `accounts`, so it is valid only until that vector grows, and callers use it while holding
// `lock`.
const AccountService::Account* AccountService::findAccount (const juce::String& email) const
{
    for (auto& account : accounts)
        if (account.email.equalsIgnoreCase (email))
            return &account;

    return nullptr;
}

// Builds a summary of the method, the path, the query as "name=value" pairs joined by "&", only
// the Authorization, Content-Type and Accept headers, and the body. The summary is built unlocked
// and appended under `lock`; /_sandbox/requests reads it and /_sandbox/reset clears it.
void AccountService::record (const httplib::Request& request)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("method", juce::String (request.method));
    entry->setProperty ("path", juce::String (request.path));

    juce::StringArray query;

    for (auto& [name, value] : request.params)
        query.add (juce::String (name) + "=" + juce::String::fromUTF8 (value.c_str()));

    entry->setProperty ("query", query.joinIntoString ("&"));

    auto* headers = new juce::DynamicObject();

    for (auto* name : { "Authorization", "Content-Type", "Accept" })
        if (request.has_header (name))
            headers->setProperty (name, juce::String (request.get_header_value (name)));

    entry->setProperty ("headers", juce::var (headers));
    entry->setProperty ("body", juce::String::fromUTF8 (request.body.data(), (int)request.body.size()));

    const std::lock_guard<std::mutex> guard (lock);
    requests.add (juce::var (entry));
}

// Takes the next behaviour queued for exactly this path (the query is not part of it). The lock is
// dropped before any delay, so a slow scripted reply does not hold up other requests. It returns
// true when the behaviour answered and false when the real handler should run.
bool AccountService::applyBehaviour (const std::string& path, httplib::Response& response)
{
    Behaviour behaviour;

    {
        const std::lock_guard<std::mutex> guard (lock);
        auto queue = behaviours.find (path);

        if (queue == behaviours.end() || queue->second.empty())
            return false;

        behaviour = queue->second.front();
        queue->second.pop_front();
    }

    if (behaviour.delayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (behaviour.delayMs));

    if (behaviour.close)
    {
        // Promise a longer body than is sent, then give up: the client sees the connection
        // closed in the middle of the reply.
        response.set_content_provider (4096, "application/json",
                                       [] (size_t offset, size_t, httplib::DataSink& sink)
                                       {
                                           if (offset > 0)
                                               return false;
                                           // These 18 bytes are the only ones sent against the
                                           // 4096 promised; the next call, at offset 18, returns
                                           // false and the connection ends.
                                           sink.write ("{\"fullname\": \"Half", 18);
                                           return true;
                                       });
        return true;
    }

    // For example, a queue [{"delay_ms": 500}, {"status": 401}] for /api/user delays the first
    // call by 500 ms and then answers normally, gives the second call the invalid_token error, and
    // leaves later calls to the handler.
    if (behaviour.status == 0 && ! behaviour.hasBody)
        return false; // a delay only: answer normally

    response.status = behaviour.status != 0 ? behaviour.status : 200;

    // An explicit body, even an empty one, wins over the defaults; a 401 without a body imitates
    // the error the real API handlers send.
    if (behaviour.hasBody)
        response.set_content (behaviour.body, "text/plain; charset=utf-8");
    else if (response.status == 401)
        sendError (response, 401, "invalid_token", "The access token is invalid");
    else
        response.set_content ("<html><body>Status " + std::to_string (response.status) + "</body></html>",
                              "text/html");

    return true;
}

// Every route registered through here is recorded and can be scripted by /_sandbox/next. Any
// method other than "GET" is registered as POST. The control routes use server.Get/Post directly
// and so are neither recorded nor scripted.
void AccountService::route (httplib::Server& server, const char* method, const std::string& pattern,
                            Handler handler)
{
    auto wrapped = [this, handler] (const httplib::Request& request, httplib::Response& response)
    {
        record (request);

        if (! applyBehaviour (request.path, response))
            handler (request, response);
    };

    if (std::string (method) == "GET")
        server.Get (pattern, wrapped);
    else
        server.Post (pattern, wrapped);
}

// Must follow load: it reads settings.downloadsFolder here, and the handlers it installs read the
// client credentials and files from settings.
void AccountService::registerRoutes (httplib::Server& server)
{
    using namespace std::placeholders;
    using Request = httplib::Request;
    using Response = httplib::Response;

    route (server, "GET", "/oauth/authorize",
           [this] (const Request& q, Response& r) { authorizePage (q, r); });
    route (server, "POST", "/oauth/authorize",
           [this] (const Request& q, Response& r) { authorizeSubmit (q, r); });
    route (server, "POST", "/oauth/token", [this] (const Request& q, Response& r) { token (q, r); });
    route (server, "GET", "/api/user", [this] (const Request& q, Response& r) { user (q, r); });
    route (server, "GET", "/api/me/products", [this] (const Request& q, Response& r) { products (q, r); });
    // Group 1 holds the user name and is read as request.matches[1] in avatar; names with other
    // characters never match this route.
    route (server, "GET", R"(/avatars/([A-Za-z0-9_-]+)\.png)",
           [this] (const Request& q, Response& r) { avatar (q, r); });
    route (server, "GET", "/users/sign_up", [this] (const Request& q, Response& r) { signUp (q, r); });
    route (server, "POST", "/users/sign_up", [this] (const Request& q, Response& r) { signUp (q, r); });
    route (server, "GET", "/softwareupdate/api/v1_0_0_0/products/index.ashx",
           [this] (const Request& q, Response& r) { feed (q, r); });

    route (server, "GET", "/users/sign_out",
           [] (const Request&, Response& r)
           { sendPage (r, "Signed out", "<p>You are signed out of TESK ID.</p>"); });

    route (server, "GET", "/static_pages/3",
           [this] (const Request& q, Response& r)
           {
               // The version is copied under the lock so the page is built without holding it;
               // with no version set, a fixed default image name is linked.
               juce::String version;

               {
                   const std::lock_guard<std::mutex> guard (lock);
                   version = sandboxSettings.hubVersion;
               }

               const auto link =
                   htmlEscape (baseURL (q) + "downloads/Sandolo-" +
                               (version.isNotEmpty() ? version : juce::String ("1.3.7")) + ".dmg");
               sendPage (r, "Download TESK Sandolo",
                         "<p>The newest TESK Sandolo: <a href=\"" + link + "\">download</a>.</p>");
           });

    // The mount exists only if the folder exists when routes are registered. It answers the
    // download requests that serveDownload declines.
    if (settings.downloadsFolder.isDirectory())
        server.set_mount_point ("/downloads", settings.downloadsFolder.getFullPathName().toStdString());

    server.set_pre_routing_handler (
        [this] (const Request& q, Response& r)
        {
            // The pre-routing handler runs before every route, the control routes and the mount
            // included; Handled stops routing with the response as it stands.
            return applyFlakiness (q, r) ? httplib::Server::HandlerResponse::Handled
                                         : httplib::Server::HandlerResponse::Unhandled;
        });

    // Open to every client: it only tells a launcher that what answers on a port is this server
    // and not some other service that happens to hold it.
    server.Get ("/_sandbox/health",
                [this] (const Request&, Response& r)
                {
                    // It takes no lock and checks no token: healthService is the only value it
                    // reports.
                    auto* reply = new juce::DynamicObject();
                    reply->setProperty ("service", healthService);
                    sendJSON (r, 200, juce::var (reply));
                });

    server.Get ("/_sandbox/settings",
                [this] (const Request& q, Response& r)
                {
                    // Every control route starts with this check, so a refused caller gets the
                    // JSON 403 and none of the state.
                    if (! isControlRequest (q))
                        return sendError (r, 403, "forbidden", "control token required");

                    const std::lock_guard<std::mutex> guard (lock);
                    sendJSON (r, 200, settingsAsJSON());
                });

    server.Post ("/_sandbox/settings",
                 [this] (const Request& q, Response& r)
                 {
                     if (! isControlRequest (q))
                         return sendError (r, 403, "forbidden", "control token required");

                     const auto changes =
                         juce::JSON::parse (juce::String::fromUTF8 (q.body.data(), (int)q.body.size()));

                     if (! changes.isObject())
                         return sendError (r, 400, "invalid_request", "expected a JSON object");

                     // A missing or empty value reads as an empty string, which passes the check
                     // below; sent as "", it clears the version, so publishedFeed leaves the
                     // feed's enclosure alone and the download page links its default name.
                     const auto version = changes.getProperty ("hub_version", {}).toString();

                     // The version becomes part of a file name under downloads/.
                     if (! version.containsOnly ("0123456789."))
                         return sendError (r, 400, "invalid_request", "hub_version: digits and dots only");

                     const std::lock_guard<std::mutex> guard (lock);

                     if (changes.hasProperty ("hub_version"))
                         sandboxSettings.hubVersion = version;

                     if (changes.hasProperty ("flaky"))
                         sandboxSettings.flaky = (bool)changes.getProperty ("flaky", false);

                     // The changed settings are saved in the state file, so they survive a
                     // restart.
                     saveState();
                     sendJSON (r, 200, settingsAsJSON());
                 });

    // Test control: loopback peers that show the control token only.
    server.Post ("/_sandbox/next",
                 [this] (const Request& q, Response& r)
                 {
                     if (! isControlRequest (q))
                         return sendError (r, 403, "forbidden", "control token required");

                     // Expects {"path": ..., "behaviours": [...]}; a body that is not JSON, or
                     // lacks either field, yields the 400 below.
                     const auto command =
                         juce::JSON::parse (juce::String::fromUTF8 (q.body.data(), (int)q.body.size()));
                     const auto path = command.getProperty ("path", {}).toString().toStdString();
                     auto* list = command.getProperty ("behaviours", {}).getArray();

                     if (path.empty() || list == nullptr)
                         return sendError (r, 400, "invalid_request", "expected {path, behaviours}");

                     const std::lock_guard<std::mutex> guard (lock);

                     for (auto& item : *list)
                     {
                         Behaviour behaviour;
                         // Missing fields default to status 0, no delay and no close. hasBody
                         // depends only on the key being present, so "body": "" scripts an empty
                         // reply.
                         behaviour.status = (int)item.getProperty ("status", 0);
                         behaviour.hasBody = item.hasProperty ("body");
                         behaviour.body = item.getProperty ("body", {}).toString().toStdString();
                         behaviour.delayMs = (int)item.getProperty ("delay_ms", 0);
                         behaviour.close = (bool)item.getProperty ("close", false);
                         // Behaviours are appended to whatever is already queued for the path,
                         // which keeps several scripted replies in order.
                         behaviours[path].push_back (behaviour);
                     }

                     sendJSON (r, 200, juce::var (true));
                 });

    server.Get ("/_sandbox/requests",
                [this] (const Request& q, Response& r)
                {
                    if (! isControlRequest (q))
                        return sendError (r, 403, "forbidden", "control token required");

                    const std::lock_guard<std::mutex> guard (lock);
                    // The recorded list is copied into the reply while `lock` is held.
                    sendJSON (r, 200, juce::var (requests));
                });

    server.Post ("/_sandbox/reset",
                 [this] (const Request& q, Response& r)
                 {
                     if (! isControlRequest (q))
                         return sendError (r, 403, "forbidden", "control token required");

                     // Only the scripted behaviours and the request log are cleared; accounts,
                     // codes, tokens and settings stay.
                     const std::lock_guard<std::mutex> guard (lock);
                     behaviours.clear();
                     requests.clear();
                     sendJSON (r, 200, juce::var (true));
                 });
}

// Shows the sign-in form only for the configured client, the fixed redirect target and
// response_type "code", and answers anything else with a 400 page. The client's state and PKCE
// values are not checked here; they are carried in hidden fields to authorizeSubmit, escaped
// because they come straight from the query.
void AccountService::authorizePage (const httplib::Request& request, httplib::Response& response)
{
    auto param = [&request] (const char* name)
    { return juce::String::fromUTF8 (request.get_param_value (name).c_str()); };

    if (param ("client_id") != settings.clientId || param ("redirect_uri") != redirectURI ||
        param ("response_type") != "code")
        return sendPage (response, "Sign-in error", "<p>The sign-in request is not valid.</p>", 400);

    juce::String hidden;

    for (auto* name : { "client_id", "redirect_uri", "state", "code_challenge", "code_challenge_method" })
        hidden << "<input type=\"hidden\" name=\"" << name << "\" value=\"" << htmlEscape (param (name))
               << "\">\n";

    sendPage (response, "Login at TESK ID",
              "<form method=\"post\" action=\"/oauth/authorize\">\n" + hidden +
                  "<label>E-mail <input type=\"email\" name=\"email\"></label>\n"
                  "<label>Password <input type=\"password\" name=\"password\"></label>\n"
                  "<button type=\"submit\">Sign in</button>\n</form>\n"
                  "<p><a href=\"/users/sign_up\">Create an account</a></p>");
}

// Checks the client and redirect again, since the posted form can carry anything. It then turns a
// correct e-mail and password into a single-use code bound to that client, redirect and challenge.
void AccountService::authorizeSubmit (const httplib::Request& request, httplib::Response& response)
{
    const auto fields = formFields (request);

    if (field (fields, "client_id") != settings.clientId || field (fields, "redirect_uri") != redirectURI)
        return sendPage (response, "Sign-in error", "<p>The sign-in request is not valid.</p>", 400);

    PendingCode pending{ field (fields, "email"), field (fields, "client_id"), field (fields, "redirect_uri"),
                         field (fields, "code_challenge"), field (fields, "code_challenge_method") };

    // PKCE is optional: without a challenge the code is issued and later redeemed without any
    // verifier, while a challenge with any method other than S256 is refused.
    if (pending.challenge.isNotEmpty() && pending.challengeMethod != "S256")
        return sendPage (response, "Sign-in error", "<p>Only the S256 code challenge is supported.</p>", 400);

    std::string code;

    {
        const std::lock_guard<std::mutex> guard (lock);
        auto* account = findAccount (pending.email);

        // Unknown e-mail and wrong password get the same page, with status 200, so the form can
        // simply be tried again.
        if (account == nullptr || ! account->passwordMatches (field (fields, "password")))
            return sendPage (response, "Login at TESK ID", "<p>Wrong e-mail or password.</p>", 200);

        // Only the hash of the 40-digit code is kept; the raw code exists only in the redirect
        // below.
        code = randomHex (40);
        codes[hashOf (code)] = pending;
        saveState();
    }

    // The code is hex and needs no escaping; the client's state is escaped so it cannot add
    // parameters to the redirect. For example: "…?code=3f9a…&state=xyz".
    const auto location = juce::String (redirectURI) + "?code=" + code +
                          "&state=" + juce::URL::addEscapeChars (field (fields, "state"), true, false);
    // The 302 and its Location header send the browser on; the body's link covers a client that
    // does not follow redirects.
    response.status = 302;
    response.set_header ("Location", location.toStdString());
    response.set_content (
        ("<html><body><a href=\"" + htmlEscape (location) + "\">Continue to TESK Sandolo</a></body></html>")
            .toStdString(),
        "text/html");
}

// The caller holds `lock`. Both tokens are 64 hex digits stored only by hash, mapped to the
// e-mail. expires_in is only reported: nothing in this server expires a token.
void AccountService::issueTokens (const juce::String& email, httplib::Response& response)
{
    const auto access = randomHex (64);
    const auto refresh = randomHex (64);
    accessTokens[hashOf (access)] = email;
    refreshTokens[hashOf (refresh)] = email;
    saveState();

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("access_token", juce::String (access));
    reply->setProperty ("token_type", "Bearer");
    reply->setProperty ("expires_in", 7200);
    reply->setProperty ("refresh_token", juce::String (refresh));
    reply->setProperty ("scope", "profile");
    reply->setProperty ("created_at", (juce::int64)juce::Time::currentTimeMillis() / 1000);
    sendJSON (response, 200, juce::var (reply));
}

void AccountService::token (const httplib::Request& request, httplib::Response& response)
{
    const auto fields = formFields (request);

    // Client authentication comes from the form fields, before the lock is taken; a wrong id or
    // secret gets 401 whatever the grant.
    if (field (fields, "client_id") != settings.clientId ||
        field (fields, "client_secret") != settings.clientSecret)
        return sendError (response, 401, "invalid_client", "Client authentication failed");

    const auto grant = field (fields, "grant_type");
    const std::lock_guard<std::mutex> guard (lock);

    if (grant == "authorization_code")
    {
        auto found = codes.find (hashOf (field (fields, "code")));

        if (found == codes.end())
            return sendError (response, 400, "invalid_grant", "The authorization code is not valid");

        // The code is erased and saved before the checks below, so a mismatched redirect or
        // verifier still uses it up.
        const auto pending = found->second;
        codes.erase (found); // single use, whatever happens next
        saveState();

        if (pending.redirectURI != field (fields, "redirect_uri") ||
            pending.clientId != field (fields, "client_id"))
            return sendError (response, 400, "invalid_grant", "The redirect URI does not match");

        // The stored challenge is compared with s256 of the posted verifier; a code issued without
        // a challenge skips this check.
        if (pending.challenge.isNotEmpty() && s256 (field (fields, "code_verifier")) != pending.challenge)
            return sendError (response, 400, "invalid_grant", "The code verifier does not match");

        return issueTokens (pending.email, response);
    }

    if (grant == "refresh_token")
    {
        auto found = refreshTokens.find (hashOf (field (fields, "refresh_token")));

        if (found == refreshTokens.end())
            return sendError (response, 400, "invalid_grant", "The refresh token is not valid");

        // Refresh tokens rotate: this one is erased and a new pair is issued. The old access token
        // is removed only when this request carries it in a "Bearer" Authorization header;
        // otherwise it stays valid.
        const auto email = found->second;
        refreshTokens.erase (found);

        // The renewed pair replaces the old one: the old access token stops working.
        const auto bearer = juce::String (request.get_header_value ("Authorization"))
                                .fromFirstOccurrenceOf ("Bearer ", false, false);
        accessTokens.erase (hashOf (bearer));
        return issueTokens (email, response);
    }

    sendError (response, 400, "unsupported_grant_type", "Unsupported grant type");
}

// The caller holds `lock`. The header must start with exactly "Bearer "; the rest is trimmed,
// hashed and looked up. A null result means an unknown token, or one whose e-mail no longer
// matches any account.
const AccountService::Account* AccountService::accountForBearer (const httplib::Request& request)
{
    const juce::String header (request.get_header_value ("Authorization"));

    if (! header.startsWith ("Bearer "))
        return nullptr;

    auto found = accessTokens.find (hashOf (header.substring (7).trim()));
    return found == accessTokens.end() ? nullptr : findAccount (found->second);
}

void AccountService::user (const httplib::Request& request, httplib::Response& response)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto* account = accountForBearer (request);

    if (account == nullptr)
        return sendError (response, 401, "invalid_token", "The access token is invalid");

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("fullname", account->fullName);
    reply->setProperty ("email", account->email);
    // The avatar link uses this server's own route and the account's user name; the "size" query
    // is not read by avatar.
    reply->setProperty ("avatar", baseURL (request) + "avatars/" + account->user + ".png?size=200");
    sendJSON (response, 200, juce::var (reply));
}

void AccountService::products (const httplib::Request& request, httplib::Response& response)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto* account = accountForBearer (request);

    if (account == nullptr)
        return sendError (response, 401, "invalid_token", "The access token is invalid");

    // An account without products gets an empty JSON array, not an error.
    juce::Array<juce::var> list;

    for (auto& product : account->products)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", product.id);
        entry->setProperty ("name", product.name);
        entry->setProperty ("product_identifier", product.identifier);
        list.add (juce::var (entry));
    }

    sendJSON (response, 200, juce::var (list));
}

void AccountService::avatar (const httplib::Request& request, httplib::Response& response)
{
    // The name comes from the route's regular expression group and is compared with user names
    // exactly, including case; an unknown name gets a 404 with no body.
    const juce::String user (request.matches[1].str());
    const std::lock_guard<std::mutex> guard (lock);

    for (auto& account : accounts)
    {
        if (account.user == user)
        {
            // Wider than high, so the hub's centred square crop has something to do.
            response.set_content (makePNG (96, 64, account.colour), "image/png");
            return;
        }
    }

    response.status = 404;
}

// GET shows the sign-up form; POST creates a signed-up account stored with a salted hash, never
// the plain password.
void AccountService::signUp (const httplib::Request& request, httplib::Response& response)
{
    if (request.method == "GET")
    {
        return sendPage (response, "Create your TESK ID",
                         "<form method=\"post\" action=\"/users/sign_up\">\n"
                         "<label>Name <input name=\"fullname\"></label>\n"
                         "<label>E-mail <input type=\"email\" name=\"email\"></label>\n"
                         "<label>Password <input type=\"password\" name=\"password\"></label>\n"
                         "<button type=\"submit\">Create account</button>\n</form>");
    }

    const auto fields = formFields (request);
    const auto email = field (fields, "email").trim();
    const auto password = field (fields, "password");

    const std::lock_guard<std::mutex> guard (lock);

    if (email.isEmpty() || password.isEmpty() || findAccount (email) != nullptr)
        return sendPage (response, "Create your TESK ID", "<p>That e-mail address cannot be used.</p>", 400);

    Account account;
    // Names follow the count of accounts: with three accounts the new one is "user4", and its
    // avatar lives under that name.
    account.user = "user" + juce::String ((int)accounts.size() + 1);
    account.email = email;
    account.fullName = field (fields, "fullname");
    account.signedUp = true;
    account.passwordSalt = randomHex (32);
    account.passwordHash = hashOf (account.passwordSalt + password);
    accounts.push_back (account);
    saveState();
    sendPage (response, "Welcome to TESK ID",
              "<p>Your account is ready. Go back to TESK Sandolo and log in.</p>");
}

// When flaky is off, downloads are still answered here (without slowing them) and every other path
// goes on to routing. When flaky is on, the sign-in pages and control routes stay untouched, other
// non-download paths are delayed, and some account requests fail with 503.
bool AccountService::applyFlakiness (const httplib::Request& request, httplib::Response& response)
{
    bool flaky = false;

    {
        const std::lock_guard<std::mutex> guard (lock);
        flaky = sandboxSettings.flaky;
    }

    if (! flaky)
        return serveDownload (request, response, false);

    const juce::String path (request.path);

    // The control interface and the sign-in pages stay reliable: the stand-in browser has no
    // way to show an error, so a flaky sign-in would only look like a hub that never answers.
    if (path.startsWith ("/_sandbox/") || path.startsWith ("/oauth/authorize"))
        return false;

    if (! path.startsWith ("/downloads/"))
    {
        // The delay is 400 + (n × 577 mod 1200) ms: n = 0 waits 400 ms, n = 1 waits 977 ms, n = 2
        // waits 1554 ms and n = 3 waits 931 ms, always within 400–1599 ms.
        const auto n = flakyRequests++;
        std::this_thread::sleep_for (std::chrono::milliseconds (400 + (int)((n * 577) % 1200)));

        // Errors only where the hub reports them: the account requests, counted on their own so
        // that the feed and the pictures between them do not move which one fails. The feed and
        // pictures are just late, so the rows still offer their downloads to try.
        if (! (path.startsWith ("/api/") || path == "/oauth/token"))
            return false;

        // Counter values 0, 1 and 2 pass and 3 fails, so the 4th, 8th, 12th… account request gets
        // the 503.
        if (flakyAccountRequests++ % 4 != 3)
            return false;

        // Recorded here because this answer never reaches the route wrapper that records requests.
        record (request);
        sendError (response, 503, "temporarily_unavailable", "The sandbox is flaky today");
        return true;
    }

    return serveDownload (request, response, true);
}

// Answers a GET for a regular file directly in the downloads folder; names containing a slash or
// backslash, or starting with a dot, are left to the mount. The validators and single-range
// support follow what a web server gives for such a file.
bool AccountService::serveDownload (const httplib::Request& request, httplib::Response& response, bool flaky)
{
    const juce::String path (request.path);
    const auto name = path.fromFirstOccurrenceOf ("/downloads/", false, false);

    if (request.method != "GET" || ! path.startsWith ("/downloads/") || name.isEmpty() ||
        name.containsAnyOf ("/\\") || name.startsWithChar ('.'))
        return false; // the mount point answers (or refuses) it

    const auto file = settings.downloadsFolder.getChildFile (name);
    struct stat info
    {
    };

    // A missing file, a directory or anything else that is not a regular file falls through to the
    // mount point.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    // Validators as a web server gives them: a strong ETag of the length and the time of the
    // last change, and that time as Last-Modified. Either may come back in If-Range.
    const auto size = (size_t)info.st_size;
    // The change time in nanoseconds goes into the ETag, so a rewrite within the same second still
    // changes it. For example, size 4096 gives the "1000-…" form.
    const auto changed = (juce::int64)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    const auto etag = "\"" + juce::String::toHexString ((juce::int64)size) + "-" +
                      juce::String::toHexString (changed) + "\"";
    char date[64] = {};
    std::tm utc{};
    const time_t seconds = info.st_mtim.tv_sec;
    gmtime_r (&seconds, &utc);
    // The same text is sent as Last-Modified and is accepted back in If-Range.
    std::strftime (date, sizeof (date), "%a, %d %b %Y %H:%M:%S GMT", &utc);

    // One range "bytes=N-" or "bytes=N-M", honoured when If-Range (if any) names this very file.
    size_t first = 0;
    bool partial = false;
    const juce::String range (request.get_header_value ("Range"));

    if (range.isNotEmpty())
    {
        const auto spec = range.fromFirstOccurrenceOf ("bytes=", false, false);
        const auto from = spec.upToFirstOccurrenceOf ("-", false, false);
        const auto to = spec.fromFirstOccurrenceOf ("-", false, false);
        const juce::String ifRange (request.get_header_value ("If-Range"));
        const bool sameFile = ! request.has_header ("If-Range") || ifRange == etag || ifRange == date;

        // Only a single range that starts at a given byte and runs to the end of the file is
        // honoured; anything else, or an If-Range naming another version, gets the whole file with
        // 200. With a 1000-byte file, "bytes=400-" and "bytes=400-999" give 206, "bytes=400-500"
        // gives the whole file, and "bytes=1000-" gives 416. Limiting the start to 18 digits keeps
        // it within a 64-bit value.
        if (range.startsWith ("bytes=") && spec.containsChar ('-') && from.isNotEmpty() &&
            from.containsOnly ("0123456789") && from.length() <= 18 && to.containsOnly ("0123456789") &&
            (to.isEmpty() || to.getLargeIntValue() == (juce::int64)size - 1) && sameFile)
        {
            first = (size_t)from.getLargeIntValue();

            if (first >= size)
            {
                response.status = 416;
                response.set_header ("Content-Range",
                                     ("bytes */" + juce::String ((juce::int64)size)).toStdString());
                return true;
            }

            // A range starting at byte 0 counts as the whole file and is answered with 200.
            partial = first > 0;
        }
    }

    // The server library cuts a provider's body to the request's ranges itself; a whole file
    // asked with a range (changed since, or from its start) must not be cut.
    if (! partial)
        const_cast<httplib::Request&> (request).ranges.clear();

    // The ranges were cleared just above for a whole-file reply, so the library's own range
    // cutting only ever applies to an accepted partial request.
    response.status = partial ? 206 : 200;
    response.set_header ("ETag", etag.toStdString());
    response.set_header ("Last-Modified", date);
    response.set_header ("Accept-Ranges", "bytes");

    // Flaky: slow for everyone, and every other transfer ends half-way through the file: the
    // client is promised the whole (rest of the) file and sees the connection close early.
    const bool breakOff = flaky && flakyDownloads++ % 2 == 0;
    // The provider keeps the stream alive through the shared pointer after this function returns,
    // and seeks to each offset it is asked for.
    auto stream = std::make_shared<juce::FileInputStream> (file);

    response.set_content_provider (
        size, "application/octet-stream",
        [stream, size, breakOff, flaky] (size_t offset, size_t length, httplib::DataSink& sink)
        {
            // The transfer stops at the first piece at or past the middle of the file, even when
            // the range began beyond it.
            if (breakOff && offset >= size / 2)
                return false;

            if (flaky)
                std::this_thread::sleep_for (std::chrono::milliseconds (150));

            static constexpr size_t pieceSize = 256 * 1024;
            // Flaky transfers send 4096 bytes every 150 ms, about 27 KB/s; otherwise pieces of 256
            // KiB go out without waiting.
            std::vector<char> buffer (flaky ? 4096 : pieceSize);
            stream->setPosition ((juce::int64)offset);
            const auto n = stream->read (buffer.data(), (int)std::min (length, buffer.size()));

            // A failed or empty read ends the reply early, and the client sees a short body.
            if (n <= 0)
                return false;

            sink.write (buffer.data(), (size_t)n);
            return true;
        });
    return true;
}

// The caller holds `lock`. The feed file is read on every request. A set hub version rewrites the
// first enclosure of the item whose title is searched for; then every local image gets a digest,
// and the base-URL placeholder becomes `base`.
juce::String AccountService::publishedFeed (const juce::String& base) const
{
    auto text = settings.feedFile.loadFileAsString();

    if (sandboxSettings.hubVersion.isNotEmpty())
    {
        // Announce the newer hub in the Mac item of "TESK Sandolo", pointing at its sample image.
        const auto title = text.indexOf ("<title>TESK Sandolo</title>");
        const auto itemEnd = text.indexOf (title, "</item>");
        const auto enclosure = text.indexOf (title, "<enclosure ");
        const auto enclosureEnd = text.indexOf (enclosure, "/>");

        // The enclosure must lie before that item's closing tag, so an enclosure in a later item
        // is never rewritten. The replacement stops before "/>", so the tag still closes; a
        // missing image reports length 0.
        if (title >= 0 && enclosure >= 0 && enclosure < itemEnd && enclosureEnd > enclosure)
        {
            const auto imageName = "Sandolo-" + sandboxSettings.hubVersion + ".dmg";
            const auto image = settings.downloadsFolder.getChildFile (imageName);
            const auto replacement = "<enclosure url=\"@BASE_URL@downloads/" + imageName +
                                     "\" sparkle:version=\"" + sandboxSettings.hubVersion + "\" length=\"" +
                                     juce::String (image.getSize()) + "\" type=\"application/octet-stream\"";
            text = text.replaceSection (enclosure, enclosureEnd - enclosure, replacement);
        }
    }

    // Every image the server holds is published with its SHA-256 (the enclosure's "sha256"),
    // unless the feed file gives one of its own.
    const juce::String prefix = "@BASE_URL@downloads/";
    juce::String published;
    int done = 0;
    // `done` marks where copying resumes. Each tag is copied without its "/>", which is emitted
    // with the next stretch of text, so an added attribute lands just before it. For example,
    // `<enclosure url="@BASE_URL@downloads/x.dmg" />` becomes `<enclosure url="…x.dmg"
    // sha256="…"/>`.
    for (auto start = text.indexOf ("<enclosure "); start >= 0; start = text.indexOf (done, "<enclosure "))
    {
        const auto end = text.indexOf (start, "/>");
        if (end < 0)
            break;
        auto tag = text.substring (start, end).trimEnd();
        const auto url =
            tag.fromFirstOccurrenceOf ("url=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        const auto name = url.fromFirstOccurrenceOf (prefix, false, false);
        const auto image = settings.downloadsFolder.getChildFile (name);
        // The same name rules as serveDownload apply, so only files a download request could reach
        // are digested, and a feed that already gives an attribute written as " sha256=" keeps its
        // own.
        if (url.startsWith (prefix) && name.isNotEmpty() && ! name.containsAnyOf ("/\\") &&
            ! name.startsWithChar ('.') && image.existsAsFile() && ! tag.contains (" sha256="))
            tag << " sha256=\"" << imageDigest (image) << "\"";
        published << text.substring (done, start) << tag;
        done = end;
    }
    published << text.substring (done);

    return published.replace ("@BASE_URL@", base);
}

// Digests are cached by full path and stamped with size@modification-milliseconds, so a changed
// image is hashed again on the next feed request. The caller holds `lock`, which also guards the
// cache.
juce::String AccountService::imageDigest (const juce::File& image) const
{
    const auto stamp = juce::String (image.getSize()) + "@" +
                       juce::String (image.getLastModificationTime().toMilliseconds());
    auto& cached = imageDigests[image.getFullPathName()];
    if (cached.first != stamp || cached.second.isEmpty())
        cached = { stamp, juce::SHA256 (image).toHexString() };
    return cached.second;
}

void AccountService::feed (const httplib::Request& request, httplib::Response& response)
{
    // Without a feed file the reply is a bare 404.
    if (! settings.feedFile.existsAsFile())
    {
        response.status = 404;
        return;
    }

    juce::String text;

    {
        // The lock covers only building the feed text; sending it happens after release.
        const std::lock_guard<std::mutex> guard (lock);
        text = publishedFeed (baseURL (request));
    }

    response.set_content (text.toStdString(), "application/rss+xml; charset=utf-8");
}
