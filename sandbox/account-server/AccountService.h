#pragma once

#include <httplib.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

/** The sandbox's stand-in for the TESK ID account service, the software-update feed and the
    installer downloads, served by one httplib server on the loopback address.

    GET /_sandbox/health answers anyone with {"service": "sandolo-sandbox"} (healthService), so
    that a launcher can tell this server from another service on the same port.

    Besides the service's own addresses it answers a small control interface, accepted only from
    loopback peers whose request carries the header "X-Sandbox-Control" with the token the
    server wrote to its control token file (readable by its owner only; without that file the
    interface refuses everything), that lets tests script the next replies of an address and read
    back the requests the server received:

    - POST /_sandbox/next    {"path": "/api/user", "behaviours": [ {...}, ... ]}
      each behaviour answers one later request to that path, in order:
      {"status": 401}, {"status": 500, "body": "text"}, {"body": "not json"} (status 200),
      {"delay_ms": 25000} (then the normal reply), {"close": true} (the connection is closed in
      the middle of the reply); "delay_ms" combines with the others.
    - GET  /_sandbox/requests  a JSON array of {method, path, query, headers, body}
    - POST /_sandbox/reset     forgets scripted behaviours and recorded requests
    - GET  /_sandbox/settings  the sandbox's settings as a JSON object
    - POST /_sandbox/settings  {"hub_version": "1.4.0", "flaky": true}: changes the named settings
      (an empty "hub_version" publishes the feed's own hub again)

    Settings:
    - hub_version: the feed announces this version of the hub, with the sample image
      downloads/Sandolo-<version>.dmg, instead of the version the feed file names;
    - flaky: every reply is late, every fourth request to the account addresses (api/,
      oauth/token), counted apart from the feed and pictures, is answered with an error, and
      every other installer download breaks off half-way through the file.

    Installer downloads carry an ETag and a Last-Modified date and honour a "Range" of one
    "bytes=N-" with "If-Range", so that a broken download can be resumed.

    With a state file, the issued codes and tokens, the accounts created through the sign-up
    page and the settings are kept there, so a signed-in hub stays signed in when the server
    restarts. The file is replaced atomically and readable by its owner only.
*/
class AccountService
{
public:
    /** The "service" of the health reply: what launchers check before using the port. */
    static constexpr const char* healthService = "sandolo-sandbox";

    struct Settings
    {
        juce::File accountsFile;
        juce::File feedFile;
        juce::File downloadsFolder;
        juce::String clientId;
        juce::String clientSecret;
        juce::File stateFile;        ///< none: nothing outlives the process
        juce::File controlTokenFile; ///< where the control token is written; none: no control
    };

    /** Loads the accounts and the saved state; false with a message when the accounts cannot be
        read. A state file that cannot be read is set aside and the server starts afresh. */
    bool load (const Settings& settings, juce::String& errorMessage);

    /** Registers every address on the server. */
    void registerRoutes (httplib::Server& server);

    /** Reads the OAuth client identifier and secret from a deployment file. */
    static bool readClient (const juce::File& deploymentFile, juce::String& clientId,
                            juce::String& clientSecret);

    /** A small PNG picture of one colour with a lighter disc (the avatars). */
    static std::string makePNG (int width, int height, juce::uint32 argb);

private:
    struct Product
    {
        juce::var id;
        juce::String name, identifier;
    };

    struct Account
    {
        juce::String user, email, password, fullName;
        juce::uint32 colour = 0xff808080;
        std::vector<Product> products;

        // Accounts created through the sign-up page are kept in the state file, with a salted
        // hash of the password instead of the password itself.
        bool signedUp = false;
        juce::String passwordSalt, passwordHash;

        bool passwordMatches (const juce::String& given) const;
    };

    struct PendingCode
    {
        juce::String email, clientId, redirectURI, challenge, challengeMethod;
    };

    struct Behaviour
    {
        int status = 0;
        bool hasBody = false;
        std::string body;
        int delayMs = 0;
        bool close = false;
    };

    struct SandboxSettings
    {
        juce::String hubVersion;
        bool flaky = false;
    };

    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    void route (httplib::Server& server, const char* method, const std::string& pattern, Handler handler);
    void record (const httplib::Request& request);
    bool isControlRequest (const httplib::Request& request) const;
    bool writeControlToken (juce::String& errorMessage);
    bool applyBehaviour (const std::string& path, httplib::Response& response);
    bool applyFlakiness (const httplib::Request&, httplib::Response&);

    /** Answers GET /downloads/<name> for a file of the downloads folder, with an ETag and a
        Last-Modified date, one byte range honoured ("Range" with an optional "If-Range" naming
        this very file; otherwise the whole file with 200). Flaky: slow, every other transfer
        breaks off half-way. False when the mount point is to answer. */
    bool serveDownload (const httplib::Request&, httplib::Response&, bool flaky);

    juce::var stateAsJSON() const;
    void restoreState (const juce::var& state);
    void saveState(); ///< with the lock held
    juce::var settingsAsJSON() const;
    juce::String publishedFeed (const juce::String& baseURL) const;

    /** The SHA-256 of a file of the downloads folder in hexadecimal, worked out once for each
        length and modification time. With the lock held. */
    juce::String imageDigest (const juce::File& image) const;
    mutable std::map<juce::String, std::pair<juce::String, juce::String>>
        imageDigests; ///< path -> (stamp, digest)

    void authorizePage (const httplib::Request&, httplib::Response&);
    void authorizeSubmit (const httplib::Request&, httplib::Response&);
    void token (const httplib::Request&, httplib::Response&);
    void user (const httplib::Request&, httplib::Response&);
    void products (const httplib::Request&, httplib::Response&);
    void avatar (const httplib::Request&, httplib::Response&);
    void signUp (const httplib::Request&, httplib::Response&);
    void feed (const httplib::Request&, httplib::Response&);

    const Account* accountForBearer (const httplib::Request&);
    const Account* findAccount (const juce::String& email) const;
    void issueTokens (const juce::String& email, httplib::Response&);

    Settings settings;
    std::string controlToken; ///< empty: the control interface refuses everything
    std::mutex lock;
    std::vector<Account> accounts;
    // Keyed by a hash of the code or token, so the state file never holds a usable credential.
    std::map<std::string, PendingCode> codes;
    std::map<std::string, juce::String> accessTokens, refreshTokens; // hash of token -> e-mail
    std::map<std::string, std::deque<Behaviour>> behaviours;         // path -> scripted replies
    juce::Array<juce::var> requests;
    SandboxSettings sandboxSettings;
    std::atomic<unsigned> flakyRequests{ 0 }, flakyAccountRequests{ 0 }, flakyDownloads{ 0 };
};
