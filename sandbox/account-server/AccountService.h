#pragma once

#include <httplib.h>

#include <juce_core/juce_core.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

/** The sandbox's stand-in for the TESK ID account service, the software-update feed and the
    installer downloads, served by one httplib server on the loopback address.

    Besides the service's own addresses it answers a small control interface, accepted only from
    loopback peers, that lets tests script the next replies of an address and read back the
    requests the server received:

    - POST /_sandbox/next    {"path": "/api/user", "behaviours": [ {...}, ... ]}
      each behaviour answers one later request to that path, in order:
      {"status": 401}, {"status": 500, "body": "text"}, {"body": "not json"} (status 200),
      {"delay_ms": 25000} (then the normal reply), {"close": true} (the connection is closed in
      the middle of the reply); "delay_ms" combines with the others.
    - GET  /_sandbox/requests  a JSON array of {method, path, query, headers, body}
    - POST /_sandbox/reset     forgets scripted behaviours and recorded requests
*/
class AccountService
{
public:
    struct Settings
    {
        juce::File accountsFile;
        juce::File feedFile;
        juce::File downloadsFolder;
        juce::String clientId;
        juce::String clientSecret;
    };

    /** Loads the accounts; false with a message when the file cannot be read. */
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

    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    void route (httplib::Server& server, const char* method, const std::string& pattern, Handler handler);
    void record (const httplib::Request& request);
    bool applyBehaviour (const std::string& path, httplib::Response& response);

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
    std::mutex lock;
    std::vector<Account> accounts;
    std::map<std::string, PendingCode> codes;
    std::map<std::string, juce::String> accessTokens, refreshTokens; // token -> e-mail
    std::map<std::string, std::deque<Behaviour>> behaviours;         // path -> scripted replies
    juce::Array<juce::var> requests;
};
