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
        constexpr int requestTimeoutMs = 20000;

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
        HttpSession::Request tokenRequest (const juce::String& grantType, const juce::String& grantFields)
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

        tokenFile().deleteFile();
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
        const std::lock_guard<std::mutex> lock (mLock);
        mLastError = { code, message, answered };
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
            return false;

        auto fields = "&redirect_uri=" + formValue (redirectURI) + "&code=" + formValue (juce::String (code));

        if (! verifier.empty())
            fields << "&code_verifier=" << formValue (juce::String (verifier));

        const auto request = tokenRequest ("authorization_code", fields);

        const auto response = HttpSession::perform (request);

        if (response.failure != HttpSession::Failure::none || response.status != 200)
            return false;

        return storeTokenReply (response.body);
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
                mLastError = { errorNotSignedIn, juce::translate (notSignedInMessage).toStdString() };
                return false;
            }
        }

        auto request =
            tokenRequest ("refresh_token", "&refresh_token=" + formValue (juce::String (refreshToken)));
        request.headers.set ("Accept", "application/json");
        request.headers.set ("Authorization", bearer (accessToken));

        const auto response = HttpSession::perform (request);

        if (response.failure != HttpSession::Failure::none || response.status != 200)
        {
            // The file keeps the old tokens: the next start tries them again.
            const std::lock_guard<std::mutex> lock (mLock);
            mAccessToken.clear();
            mRefreshToken.clear();
            return false;
        }

        return storeTokenReply (response.body);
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
        request.timeoutMs = requestTimeoutMs;
        request.headers.set ("Content-Type", "application/x-www-form-urlencoded");
        request.headers.set ("Accept", "application/json");
        request.headers.set ("Authorization", bearer (accessToken));

        const auto response = HttpSession::perform (request);

        int errorCode = errorNone;
        std::string errorMessage;
        std::string replyText;
        bool answered = response.failure == HttpSession::Failure::none;

        if (response.failure == HttpSession::Failure::noConnection)
        {
            errorCode = errorNoConnection;
            errorMessage = response.errorMessage.toStdString();
        }
        else if (response.failure == HttpSession::Failure::other)
        {
            errorCode = errorOther;
            errorMessage = response.errorMessage.toStdString();
        }
        else if (response.status == 401)
        {
            // A refused token is renewed once and the request repeated. A refused renewal, or a
            // refusal of the repeated request, is a failed request of either kind: an empty reply
            // with code 0 would read as an account that owns nothing.
            if (mayRenew && refreshAccessToken())
            {
                replyText = receiveAccountInfo (kind, false);
                const auto repeated = getLastError();
                errorCode = repeated.code;
                errorMessage = repeated.message;
                answered = repeated.answered;
            }
            else
            {
                errorCode = errorTokenInvalid;
                errorMessage = juce::translate (tokenInvalidMessage).toStdString();
            }
        }
        else if (response.status < 200 || response.status > 299)
        {
            // An error status is no answer, whatever its body holds (an error page may well be
            // "[]" or an old profile).
            errorCode = errorOther;
            errorMessage = juce::translate (refusedReplyMessage).toStdString() + " (status " +
                           std::to_string (response.status) + ")";
        }
        else if (! isReadableReply (kind, response.body))
        {
            // A reply cut off before its end (a server that closed the connection with no length
            // announced), an error page, or one the reader would overflow its stack on: refused,
            // like a reply that never came, so that no one takes it for an empty account.
            errorCode = errorOther;
            errorMessage = juce::translate (refusedReplyMessage).toStdString();
        }
        else
        {
            replyText = response.body;
        }

        // The outer request is judged last, so its outcome decides the final error.
        setLastError (errorCode, errorMessage, answered);
        return errorCode == errorNone ? replyText : std::string();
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
