/*
 * Holds elevated rights for running the removal tools. The constructor starts a Session and runs
 * RemovalTools::echo once, keeping the session only when that first run returns 0; otherwise it
 * records why the system could not ask. Later runs, through run or Execute, use the held session
 * under mLock, and answer statusNotAuthorized without one. Every run, the first included, is
 * reported to one process-wide observer set by setRunObserver.
 */
#include "CAuth.h"

#include "CAuthSession.h"
#include "RemovalTools.h"

namespace
{
    std::mutex observerMutex;
    CAuth::RunObserver currentObserver;

    void notifyObserver (const juce::String& path, const juce::StringArray& arguments, int status)
    {
        // The observer is copied under observerMutex and called outside it, so it may call
        // setRunObserver without deadlocking.
        CAuth::RunObserver copy;
        {
            std::lock_guard<std::mutex> lock (observerMutex);
            copy = currentObserver;
        }
        if (copy)
            copy (path, arguments, status);
    }
} // namespace

void CAuth::setRunObserver (RunObserver observer)
{
    std::lock_guard<std::mutex> lock (observerMutex);
    currentObserver = std::move (observer);
}

CAuth::CAuth()
{
    std::lock_guard<std::mutex> lock (mLock);

    mAuthRef = Session::start (mCannotAsk);

    // The first run is what makes the system ask for the password; only when it ran are the
    // rights held.
    auto status = mAuthRef != nullptr ? mAuthRef->run (RemovalTools::echo, {}) : (int)statusNotAuthorized;
    notifyObserver (RemovalTools::echo, {}, status);

    mAuthorized = status == 0;
    if (! mAuthorized && mAuthRef != nullptr)
        mCannotAsk = mAuthRef->whyNotAsked();
    if (! mAuthorized)
        mAuthRef.reset();
}

CAuth::~CAuth()
{
    std::lock_guard<std::mutex> lock (mLock);
    mAuthRef.reset();
    mAuthorized = false;
}

int CAuth::Execute (const char* path, char* const* arguments)
{
    juce::StringArray list;
    if (arguments != nullptr)
        for (auto* const* a = arguments; *a != nullptr; ++a)
            list.add (juce::String::fromUTF8 (*a));

    // A null path becomes an empty string.
    return run (juce::String::fromUTF8 (path != nullptr ? path : ""), list);
}

int CAuth::run (const juce::String& path, const juce::StringArray& arguments)
{
    int status = statusNotAuthorized;
    {
        std::lock_guard<std::mutex> lock (mLock);
        if (mAuthorized && mAuthRef != nullptr)
            status = mAuthRef->run (path, arguments);
    }
    // The observer is told after mLock is released, even when nothing ran.
    notifyObserver (path, arguments, status);
    return status;
}
