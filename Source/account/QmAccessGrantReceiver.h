#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tesk::lumisto::authorizer
{
    class TeskIdAccessor;

    /** A small in-process notification centre: observers register for a name and are called, on
        the posting thread, with the text object of each notification of that name. */
    namespace QmNotificationCenter
    {
        using Callback = std::function<void (const juce::String& object)>;

        /** Registers a callback; returns the id to remove it with. Any thread. */
        int addObserver (const juce::String& name, Callback callback);

        /** Unregisters; waits for a running call of that observer to end. Any thread, but not
            from inside the observer's own callback. */
        void removeObserver (int observerId);

        /** Calls every observer of the name with the object, on this thread. Any thread. */
        void post (const juce::String& name, const juce::String& object);
    } // namespace QmNotificationCenter

    /** Listens for the in-process notification "QmAccessGrantReceived", whose object is a
        sign-in callback URL, and hands the code it carries to the accessor (receivedGrantCode). It does not
        start the token request. One per process, created by the accessor. */
    class QmAccessGrantReceiver
    {
    public:
        static constexpr const char* notificationName = "QmAccessGrantReceived";

        QmAccessGrantReceiver();
        ~QmAccessGrantReceiver();

        /** The accessor that receives the code (not owned). */
        void setAccessor (TeskIdAccessor* accessor);

        /** Handles one notification: everything after the first "://oauth2?code=" becomes the
            accessor's code; a text without that marker changes nothing. Posting thread. */
        void received (const juce::String& callbackURL);

    private:
        int mObserverId = 0;
        std::atomic<TeskIdAccessor*> mAccessor{ nullptr };

        JUCE_DECLARE_NON_COPYABLE (QmAccessGrantReceiver)
    };
} // namespace tesk::lumisto::authorizer
