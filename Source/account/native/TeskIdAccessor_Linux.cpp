#include "TeskIdAccessor.h"

#include "DeploymentSettings.h"
#include "HttpSession.h"
#include "QmAccessGrantReceiver.h"

#include <map>
#include <memory>
#include <mutex>

namespace tesk::lumisto::authorizer
{
    bool TeskIdAccessor::isInternetAvailable()
    {
        const juce::URL base (DeploymentSettings::get().accountBaseURL);
        const auto port = base.getPort();
        return HttpSession::isHostReachable (base.getDomain(),
                                             port > 0 ? port : (base.getScheme() == "https" ? 443 : 80));
    }

    juce::File TeskIdAccessor::tokenFile()
    {
        auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

        // XDG base folders must be absolute; a relative value is ignored.
        const auto configFolder =
            juce::File::isAbsolutePath (configHome)
                ? juce::File (configHome)
                : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

        return configFolder.getChildFile ("TESK").getChildFile ("Lumisto").getChildFile ("settings.xml");
    }

    namespace QmNotificationCenter
    {
        namespace
        {
            struct Observer
            {
                juce::String name;
                Callback callback;
                std::mutex running; // held while the callback runs, so removal can wait for it
            };

            struct Registry
            {
                std::mutex lock;
                std::map<int, std::shared_ptr<Observer>> observers;
                int nextId = 1;
            };

            Registry& registry()
            {
                static Registry instance;
                return instance;
            }
        } // namespace

        int addObserver (const juce::String& name, Callback callback)
        {
            auto& r = registry();
            const std::lock_guard<std::mutex> lock (r.lock);
            auto observer = std::make_shared<Observer>();
            observer->name = name;
            observer->callback = std::move (callback);
            const int id = r.nextId++;
            r.observers[id] = std::move (observer);
            return id;
        }

        void removeObserver (int observerId)
        {
            auto& r = registry();
            std::shared_ptr<Observer> removed;

            {
                const std::lock_guard<std::mutex> lock (r.lock);
                auto found = r.observers.find (observerId);

                if (found == r.observers.end())
                    return;

                removed = found->second;
                r.observers.erase (found);
            }

            // Wait for a call in progress on another thread; no new call can start now.
            const std::lock_guard<std::mutex> wait (removed->running);
            removed->callback = nullptr;
        }

        void post (const juce::String& name, const juce::String& object)
        {
            std::vector<std::shared_ptr<Observer>> targets;

            {
                auto& r = registry();
                const std::lock_guard<std::mutex> lock (r.lock);

                for (auto& [id, observer] : r.observers)
                    if (observer->name == name)
                        targets.push_back (observer);
            }

            for (auto& observer : targets)
            {
                const std::lock_guard<std::mutex> running (observer->running);

                if (observer->callback)
                    observer->callback (object);
            }
        }
    } // namespace QmNotificationCenter
} // namespace tesk::lumisto::authorizer
