#include "TeskIdAccessor.h"

#include "BoundedParse.h"
#include "DeploymentSettings.h"
#include "HttpSession.h"
#include "TeskIdTokenStore.h"
#include "ThreadChecks.h"

#include <juce_cryptography/juce_cryptography.h>

#include <random>

namespace tesk::lumisto::authorizer
{
    namespace
    {
        const char* const redirectURI = "qmhub://oauth2";
        const char* const notSignedInMessage = "There is no info to access your account. Please login first.";
        const char* const tokenInvalidMessage = "The access token is invalid.";
        const char* const refusedReplyMessage = "The server's reply could not be read.";
        const char* const refusedCodeMessage = "The sign-in code was refused.";

        /** The outcome of a request that failed on the way, or whose reply carries an error
            status (a 401 among them: the caller decides what a refusal means); errorNone for a
            reply with a 2xx status, whatever its body. */
        LastError classify (const HttpSession::Response& response)
        {
            LastError error;
            error.status = response.status;
            error.answered = response.failure == HttpSession::Failure::none;

            if (response.failure == HttpSession::Failure::noConnection)
            {
                error.code = errorNoConnection;
                error.kind = FailureKind::noConnection;
                error.message = response.errorMessage.toStdString();
            }
            else if (response.failure != HttpSession::Failure::none)
            {
                error.code = errorOther;
                error.kind = response.timedOut       ? FailureKind::timedOut
                             : response.notConnected ? FailureKind::notConnected
                                                     : FailureKind::connectionLost;
                error.message = response.errorMessage.toStdString();
            }
            else if (response.status < 200 || response.status > 299)
            {
                // An error status is no answer, whatever its body holds (an error page may well
                // be "[]" or an old profile).
                error.code = errorOther;
                error.kind = response.status >= 500 ? FailureKind::unavailable : FailureKind::refused;
                error.message = juce::translate (refusedReplyMessage).toStdString() + " (status " +
                                std::to_string (response.status) + ")";
            }

            return error;
        }

        LastError unreadableReply (int status)
        {
            LastError error;
            error.code = errorOther;
            error.kind = FailureKind::unreadable;
            error.answered = true;
            error.status = status;
            error.message = juce::translate (refusedReplyMessage).toStdString();
            return error;
        }

        std::string base64url (const void* data, size_t size)
        {
            return juce::Base64::toBase64 (data, size)
                .replaceCharacter ('+', '-')
                .replaceCharacter ('/', '_')
                .trimCharactersAtEnd ("=")
                .toStdString();
        }

        /** Unpredictable bytes from the operating system (getrandom on Linux). */
        std::string randomBase64url (size_t numBytes)
        {
            std::random_device device;
            std::vector<unsigned char> bytes (numBytes);

            for (auto& byte : bytes)
                byte = (unsigned char)(device() & 0xff);

            return base64url (bytes.data(), bytes.size());
        }

        std::string codeChallengeFor (const std::string& verifier)
        {
            const juce::SHA256 digest (verifier.data(), verifier.size());
            const auto raw = digest.getRawData();
            return base64url (raw.getData(), raw.getSize());
        }

        /** A form value, percent-encoded so that it cannot end its field or add another one. */
        juce::String formValue (const juce::String& value)
        {
            return juce::URL::addEscapeChars (value, true, false);
        }

        juce::String accountURL (const char* path)
        {
            return DeploymentSettings::get().accountBaseURL + path;
        }

        juce::String bearer (const std::string& token)
        {
            return "Bearer " + juce::String (token);
        }

        /** A POST to the token address carrying the client's credentials and the grant's own
            fields (each already form-encoded, starting with "&"). */
        HttpSession::Request tokenRequest (const juce::String& grantType, const juce::String& grantFields,
                                           int requestTimeoutMs)
        {
            const auto& settings = DeploymentSettings::get();

            HttpSession::Request request;
            request.method = "POST";
            request.url = accountURL ("oauth/token");
            request.timeoutMs = requestTimeoutMs;
            request.headers.set ("Content-Type", "application/x-www-form-urlencoded");
            request.body = ("grant_type=" + grantType + "&client_id=" + formValue (settings.clientId) +
                            "&client_secret=" + formValue (settings.clientSecret) + grantFields)
                               .toStdString();
            return request;
        }
    } // namespace

    TeskIdAccessor* TeskIdAccessor::getInstance()
    {
        static TeskIdAccessor* instance = []
        {
            SANDOLO_ASSERT_MESSAGE_THREAD(); // the first call makes it
            return new TeskIdAccessor();
        }();
        return instance;
    }

    TeskIdAccessor::TeskIdAccessor()
    {
        restoreFromFile();
    }

    TeskIdAccessor::~TeskIdAccessor() = default;

    std::string TeskIdAccessor::getAuthEndpointURL()
    {
        SANDOLO_ASSERT_MESSAGE_THREAD();
        const auto verifier = randomBase64url (32);
        const auto state = randomBase64url (16);

        {
            const std::lock_guard<std::mutex> lock (mLock);
            mCodeVerifier = verifier;
            mState = state;
        }

        const auto& settings = DeploymentSettings::get();
        return (settings.accountBaseURL + "oauth/authorize?client_id=" + settings.clientId +
                "&scope=profile&redirect_uri=" + redirectURI + "&response_type=code" + "&state=" +
                juce::String (state) + "&code_challenge=" + juce::String (codeChallengeFor (verifier)) +
                "&code_challenge_method=S256")
            .toStdString();
    }

    bool TeskIdAccessor::acceptsRedirectState (const std::string& state) const
    {
        SANDOLO_ASSERT_MESSAGE_THREAD();
        const std::lock_guard<std::mutex> lock (mLock);

        if (mState.empty() || state.size() != mState.size())
            return false;

        // Compare every byte so the time taken does not tell how much of a guess was right.
        unsigned char difference = 0;

        for (size_t i = 0; i < state.size(); ++i)
            difference |= (unsigned char)(state[i] ^ mState[i]);

        return difference == 0;
    }

    void TeskIdAccessor::revokeSession()
    {
        SANDOLO_ASSERT_MESSAGE_THREAD();
        {
            const std::lock_guard<std::mutex> lock (mLock);
            mAccessToken.clear();
            mRefreshToken.clear();
            mState.clear();
            mCodeVerifier.clear();
        }

        TeskIdTokenStore::removeFilePrivately (tokenFile());
    }

    LastError TeskIdAccessor::getLastError() const
    {
        const std::lock_guard<std::mutex> lock (mLock);
        return mLastError;
    }

    std::string TeskIdAccessor::getAccessToken() const
    {
        const std::lock_guard<std::mutex> lock (mLock);
        return mAccessToken;
    }

    std::string TeskIdAccessor::getRefreshToken() const
    {
        const std::lock_guard<std::mutex> lock (mLock);
        return mRefreshToken;
    }

    void TeskIdAccessor::setLastError (int code, const std::string& message, bool answered)
    {
        LastError error;
        error.code = code;
        error.message = message;
        error.answered = answered;
        error.kind = code == errorNotSignedIn    ? FailureKind::notSignedIn
                     : code == errorTokenInvalid ? FailureKind::tokenInvalid
                                                 : FailureKind::none;
        setLastError (error);
    }

    void TeskIdAccessor::setLastError (const LastError& error)
    {
        const std::lock_guard<std::mutex> lock (mLock);
        mLastError = error;
    }

    bool TeskIdAccessor::storeTokenReply (const std::string& replyText)
    {
        juce::var reply;

        if (! BoundedParse::parseJSON (replyText, reply))
            return false;

        // A reply without an access token would sign nobody in; treat it as a refusal rather than
        // report a sign-in that did not happen.
        const auto accessToken =
            reply.isObject() ? reply.getProperty ("access_token", {}).toString() : juce::String();

        if (accessToken.isEmpty())
            return false;

        {
            const std::lock_guard<std::mutex> lock (mLock);
            mAccessToken = accessToken.toStdString();
            mRefreshToken = reply.getProperty ("refresh_token", {}).toString().toStdString();
        }

        saveAsFile();
        return true;
    }

    bool TeskIdAccessor::receiveAccessToken (const std::string& code)
    {
        SANDOLO_ASSERT_MESSAGE_THREAD();
        std::string verifier;

        {
            // The attempt is used up by this exchange: a replayed redirect finds no state to match.
            const std::lock_guard<std::mutex> lock (mLock);
            verifier = std::move (mCodeVerifier);
            mCodeVerifier.clear();
            mState.clear();
        }

        if (code.empty())
        {
            setLastError (errorTokenInvalid, juce::translate (refusedCodeMessage).toStdString(), false);
            return false;
        }

        auto fields = "&redirect_uri=" + formValue (redirectURI) + "&code=" + formValue (juce::String (code));

        if (! verifier.empty())
            fields << "&code_verifier=" << formValue (juce::String (verifier));

        const auto request = tokenRequest ("authorization_code", fields, mRequestTimeoutMs);

        const auto response = HttpSession::perform (request);
        auto error = classify (response);

        // The service refusing the code (400 invalid_grant, 401) is a sign-in to start again;
        // a service that failed, or a connection that did, is told as what it is.
        if (error.answered && (response.status == 400 || response.status == 401))
        {
            error.code = errorTokenInvalid;
            error.kind = FailureKind::tokenInvalid;
            error.message = juce::translate (refusedCodeMessage).toStdString();
        }
        else if (error.code == errorNone && (response.status != 200 || ! storeTokenReply (response.body)))
        {
            error = unreadableReply (response.status);
        }

        setLastError (error);
        return error.code == errorNone;
    }

    bool TeskIdAccessor::refreshAccessToken()
    {
        std::string accessToken, refreshToken;

        {
            const std::lock_guard<std::mutex> lock (mLock);
            accessToken = mAccessToken;
            refreshToken = mRefreshToken;

            if (accessToken.empty())
            {
                mLastError = {};
                mLastError.code = errorNotSignedIn;
                mLastError.kind = FailureKind::notSignedIn;
                mLastError.message = juce::translate (notSignedInMessage).toStdString();
                return false;
            }
        }

        auto request = tokenRequest (
            "refresh_token", "&refresh_token=" + formValue (juce::String (refreshToken)), mRequestTimeoutMs);
        request.headers.set ("Accept", "application/json");
        request.headers.set ("Authorization", bearer (accessToken));

        const auto response = HttpSession::perform (request);
        auto error = classify (response);

        if (error.answered && (response.status == 400 || response.status == 401))
        {
            // A refused renewal: the file keeps the old tokens, the next start tries them again.
            {
                const std::lock_guard<std::mutex> lock (mLock);
                mAccessToken.clear();
                mRefreshToken.clear();
            }
            setLastError (errorTokenInvalid, juce::translate (tokenInvalidMessage).toStdString(), true);
            return false;
        }

        // A service that failed, or a connection that did, says nothing about the tokens: they
        // stay, and the failure is told as what it is.
        if (error.code == errorNone && (response.status != 200 || ! storeTokenReply (response.body)))
            error = unreadableReply (response.status);

        setLastError (error);
        return error.code == errorNone;
    }

    std::string TeskIdAccessor::receiveUserInfo (bool mayRenew)
    {
        return receiveAccountInfo (RequestKind::profile, mayRenew);
    }

    std::string TeskIdAccessor::receiveProductInfo (bool mayRenew)
    {
        return receiveAccountInfo (RequestKind::products, mayRenew);
    }

    bool TeskIdAccessor::isReadableReply (RequestKind kind, const std::string& body)
    {
        juce::var parsed;

        if (! BoundedParse::parseJSON (body, parsed))
            return false;

        // An array is an object to juce::var too; the profile must be a true object.
        return kind == RequestKind::profile ? parsed.getDynamicObject() != nullptr && ! parsed.isArray()
                                            : parsed.isArray();
    }

    std::string TeskIdAccessor::receiveAccountInfo (RequestKind kind, bool mayRenew)
    {
        const auto accessToken = getAccessToken();

        if (accessToken.empty())
        {
            setLastError (errorNotSignedIn, juce::translate (notSignedInMessage).toStdString());
            return {};
        }

        HttpSession::Request request;
        request.method = "GET";
        request.url = accountURL (kind == RequestKind::profile ? "api/user" : "api/me/products");
        request.timeoutMs = mRequestTimeoutMs;
        request.headers.set ("Content-Type", "application/x-www-form-urlencoded");
        request.headers.set ("Accept", "application/json");
        request.headers.set ("Authorization", bearer (accessToken));

        const auto response = HttpSession::perform (request);

        auto error = classify (response);
        std::string replyText;

        if (error.answered && response.status == 401)
        {
            // A refused token is renewed once and the request repeated. A refused renewal, or a
            // refusal of the repeated request, is a failed request of either kind: an empty reply
            // with code 0 would read as an account that owns nothing.
            const auto renewed = mayRenew && refreshAccessToken();
            const auto renewal = getLastError();

            if (renewed)
            {
                replyText = receiveAccountInfo (kind, false);
                error = getLastError();
            }
            else if (mayRenew && (renewal.code == errorOther || renewal.code == errorNoConnection))
            {
                // The renewal failed for the service's or the connection's fault, not the token's.
                error = renewal;
            }
            else
            {
                error.code = errorTokenInvalid;
                error.kind = FailureKind::tokenInvalid;
                error.message = juce::translate (tokenInvalidMessage).toStdString();
            }
        }
        else if (error.code == errorNone && ! isReadableReply (kind, response.body))
        {
            // A reply cut off before its end (a server that closed the connection with no length
            // announced), an error page, or one the reader would overflow its stack on: refused,
            // like a reply that never came, so that no one takes it for an empty account.
            error = unreadableReply (response.status);
        }
        else if (error.code == errorNone)
        {
            replyText = response.body;
        }

        // The outer request is judged last, so its outcome decides the final error.
        setLastError (error);
        return error.code == errorNone ? replyText : std::string();
    }

    void TeskIdAccessor::saveAsFile()
    {
        const auto& settings = DeploymentSettings::get();
        std::string accessToken, refreshToken;

        {
            const std::lock_guard<std::mutex> lock (mLock);
            accessToken = mAccessToken;
            refreshToken = mRefreshToken;
        }

        TeskIdTokenStore::save (tokenFile(), accessToken, refreshToken, settings.tokenEncipherKey);
    }

    void TeskIdAccessor::restoreFromFile()
    {
        std::string accessToken, refreshToken;

        {
            const std::lock_guard<std::mutex> lock (mLock);
            accessToken = mAccessToken;
            refreshToken = mRefreshToken;
        }

        TeskIdTokenStore::restore (tokenFile(), DeploymentSettings::get().tokenDecipherKey, accessToken,
                                   refreshToken);

        const std::lock_guard<std::mutex> lock (mLock);
        mAccessToken = accessToken;
        mRefreshToken = refreshToken;
    }
} // namespace tesk::lumisto::authorizer
