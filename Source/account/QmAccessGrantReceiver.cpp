/*
 * Subscribes to the grant notification for this object's lifetime and passes the code from each
 * callback URL to the accessor last set; while no accessor is set, a notification changes nothing.
 */
#include "QmAccessGrantReceiver.h"

#include "TeskIdAccessor.h"

namespace tesk::lumisto::authorizer
{
    QmAccessGrantReceiver::QmAccessGrantReceiver()
    {
        mObserverId = QmNotificationCenter::addObserver (notificationName, [this] (const juce::String& object)
                                                         { received (object); });
    }

    QmAccessGrantReceiver::~QmAccessGrantReceiver()
    {
        QmNotificationCenter::removeObserver (mObserverId);
    }

    void QmAccessGrantReceiver::setAccessor (TeskIdAccessor* accessor)
    {
        mAccessor = accessor;
    }

    void QmAccessGrantReceiver::received (const juce::String& callbackURL)
    {
        static const juce::String marker ("://oauth2?code=");
        const auto position = callbackURL.indexOf (marker);

        if (position < 0)
            return;

        if (auto* accessor = mAccessor.load())
            accessor->setReceivedGrantCode (callbackURL.substring (position + marker.length()).toStdString());
    }
} // namespace tesk::lumisto::authorizer
