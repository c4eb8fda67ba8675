#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tesk::lumisto::authorizer
{
    /** What went wrong with an account request, finer than its code: what the user is told
        (AccountFailureText). */
    enum class FailureKind
    {
        none,           ///< no failure
        noConnection,   ///< no route to the account service (code errorNoConnection)
        notConnected,   ///< the route is there but no connection was made (refused, unknown name)
        connectionLost, ///< the connection broke before the whole reply had arrived
        timedOut,       ///< no whole reply within the request's time-out
        unavailable,    ///< the service answered with a server error (5xx): try later
        unreadable,     ///< a success status with a reply that is not what was asked for
        refused,        ///< the service answered with another error status
        notSignedIn,    ///< no token is held (code errorNotSignedIn)
        tokenInvalid    ///< the token or the sign-in code was refused (code errorTokenInvalid)
    };

    /** The outcome of the latest account request: a code (see ErrorCode) and a readable message. */
    struct LastError
    {
        int code = 0;
        std::string message;
        bool answered = false; ///< the service answered (an error status or an unreadable reply
                               ///< among them), as against a connection or transfer that failed
        FailureKind kind = FailureKind::none;
        int status = 0; ///< the reply's HTTP status, when one arrived
    };

    enum ErrorCode
    {
        errorNone = 0,         ///< the request got a readable reply with a success status
        errorNoConnection = 1, ///< the machine has no route to the account service
        errorNotSignedIn = 2,  ///< no access token is held
        errorTokenInvalid = 3, ///< the access token was refused, and its renewal or the repeated request too
        errorOther = 9999      ///< any other failure: transport, an error status, an unreadable reply
    };

    /** The hub's one client of the TESK ID account service: the browser sign-in, the OAuth
        tokens with their enciphered store, and the profile and product requests.

        Every request is synchronous: the calling thread waits until the reply or the failure is
        known, at most for the 20-second request time-out.

        The sign-in URL carries a fresh random "state" and a PKCE (S256) code challenge; the
        redirect that comes back is only honoured when its state matches, and the token request
        proves possession of the matching verifier. That way no other program can hand the hub
        a code for somebody else's account.
    */
    class TeskIdAccessor
    {
    public:
        /** The one accessor of the process, created (and its stored tokens restored) on the first
            call. Never destroyed. First call on the message thread. */
        static TeskIdAccessor* getInstance();

        /** Restores the stored tokens. The hub uses getInstance(); tests may make their own. */
        TeskIdAccessor();
        ~TeskIdAccessor();

        /** The sign-in page to open in the browser. Each call starts a new sign-in attempt with a
            new state and code verifier. Message thread. */
        std::string getAuthEndpointURL();

        /** True when the host of the account service resolves and the machine has a route to it.
            May be called from any thread. */
        bool isInternetAvailable();

        /** Signs out: forgets the tokens and the code and deletes the token file. The latest
            error is kept. Message thread. */
        void revokeSession();

        /** A copy of the outcome of the latest profile, product or token request. Any thread. */
        LastError getLastError() const;

        /** Exchanges the authorization code of a sign-in redirect for tokens and stores them.
            False on any failure (an empty code among them), leaving the previous tokens
            untouched; getLastError() then tells why (a refused code is errorTokenInvalid).
            Message thread (blocks for the request). */
        bool receiveAccessToken (const std::string& code);

        /** Renews the tokens with the refresh token. A refused renewal forgets both tokens in
            memory (the token file keeps them). Any thread. */
        bool refreshAccessToken();

        /** The raw reply of the profile request, or empty text on failure (the reason is in
            getLastError()). An error status, or a reply that is not a whole JSON object (an error
            page, a body cut off before its end), is a failure, code errorOther. With mayRenew a
            refused token is renewed once and the request repeated; a refused renewal, or a refused
            repeated request, is code errorTokenInvalid. Any thread but the message thread (it blocks). */
        std::string receiveUserInfo (bool mayRenew);

        /** The raw reply of the product request; as receiveUserInfo, the reply being a JSON
            array. */
        std::string receiveProductInfo (bool mayRenew);

        /** Writes both tokens, enciphered, to the token file. Any thread. */
        void saveAsFile();

        /** Reads the token file into the tokens; a missing, malformed or foreign file restores
            nothing. Any thread. */
        void restoreFromFile();

        /** True when the state parameter of a sign-in redirect is the one sent with the latest
            sign-in page. Message thread. */
        bool acceptsRedirectState (const std::string& state) const;

        /** The tokens currently held (copies). Any thread. */
        std::string getAccessToken() const;
        std::string getRefreshToken() const;

        /** The token file: $XDG_CONFIG_HOME/TESK/Lumisto/settings.xml on Linux. */
        static juce::File tokenFile();

        /** How long one request may take in all; tests shorten it. Set before any request. */
        void setRequestTimeoutMs (int milliseconds) { mRequestTimeoutMs = milliseconds; }

    private:
        enum class RequestKind
        {
            profile,
            products
        };

        std::string receiveAccountInfo (RequestKind kind, bool mayRenew);

        /** True when a reply is whole and of the request's shape: a JSON object for the
            profile, a JSON array for the products. */
        static bool isReadableReply (RequestKind kind, const std::string& body);
        bool storeTokenReply (const std::string& replyText);
        void setLastError (int code, const std::string& message, bool answered = false);
        void setLastError (const LastError& error);

        mutable std::mutex mLock; // guards the tokens, the sign-in attempt and mLastError
        std::string mAccessToken;
        std::string mRefreshToken;
        LastError mLastError;
        std::string mState;
        std::string mCodeVerifier;
        std::atomic<int> mRequestTimeoutMs{ 20000 };

        // The hub's accessor lives until the process ends, so it carries no leak detector.
        JUCE_DECLARE_NON_COPYABLE (TeskIdAccessor)
    };
} // namespace tesk::lumisto::authorizer
