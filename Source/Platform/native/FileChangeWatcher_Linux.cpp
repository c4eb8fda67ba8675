#include "FileChangeWatcher.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
    // Also how often a missing folder is looked for, and how soon the thread notices it should end.
    constexpr int pollStepMs = 250;

    constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

FileChangeWatcher::FileChangeWatcher (juce::StringArray foldersToWatch, Handler handlerToUse, int settle)
    : juce::Thread ("File change watcher")
    , folders (std::move (foldersToWatch))
    , handler (std::move (handlerToUse))
    , settleMs (settle)
    , watches ((size_t)folders.size(), -1)
    , alive (std::make_shared<std::atomic<bool>> (true))
{
}

FileChangeWatcher::~FileChangeWatcher()
{
    alive->store (false);
    stopThread (4000);
    if (inotifyFd >= 0)
        close (inotifyFd);
}

bool FileChangeWatcher::start()
{
    if (inotifyFd >= 0)
        return true;

    inotifyFd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0)
        return false;

    addMissingWatches();
    startThread();
    return true;
}

juce::StringArray FileChangeWatcher::addMissingWatches()
{
    juce::StringArray added;
    for (int i = 0; i < folders.size(); ++i)
    {
        if (watches[(size_t)i] >= 0)
            continue;

        const auto descriptor = inotify_add_watch (inotifyFd, folders[i].toRawUTF8(), watchedEvents);
        if (descriptor >= 0)
        {
            watches[(size_t)i] = descriptor;
            added.add (folders[i]);
        }
    }
    return added;
}

void FileChangeWatcher::run()
{
    // Each folder settles on its own: a folder that keeps changing (an installer writing the
    // receipts) never holds back another's change (the lock file's). And a folder that never
    // settles is handed over all the same once its first unreported change is maxWaitMs old.
    const auto maxWaitMs = (juce::uint32)juce::jmax (settleMs * 4, 1000);
    const auto count = (size_t)folders.size();
    std::vector<bool> pending (count, false);
    std::vector<juce::uint32> firstChange (count, 0), lastChange (count, 0);

    auto changed = [&] (size_t i)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (! pending[i])
            firstChange[i] = now;
        pending[i] = true;
        lastChange[i] = now;
    };

    while (! threadShouldExit())
    {
        const bool anyPending = std::find (pending.begin(), pending.end(), true) != pending.end();
        pollfd entry{ inotifyFd, POLLIN, 0 };
        const auto ready = poll (&entry, 1, anyPending ? juce::jmin (pollStepMs, settleMs) : pollStepMs);

        if (ready > 0)
        {
            alignas (inotify_event) char buffer[8192];
            for (;;)
            {
                const auto size = read (inotifyFd, buffer, sizeof (buffer));
                if (size <= 0)
                    break;

                for (ssize_t offset = 0; offset + (ssize_t)sizeof (inotify_event) <= size;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                    for (size_t i = 0; i < watches.size(); ++i)
                    {
                        if (watches[i] != event->wd)
                            continue;
                        changed (i);
                        // The folder itself went (removed, or renamed away): it is looked for
                        // again, and watched anew once it is back.
                        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                        {
                            if ((event->mask & IN_IGNORED) == 0)
                                inotify_rm_watch (inotifyFd, watches[i]);
                            watches[i] = -1;
                        }
                    }
                    offset += (ssize_t)sizeof (inotify_event) + event->len;
                }
            }
        }
        else if (ready < 0 && errno != EINTR)
        {
            break;
        }

        for (const auto& folder : addMissingWatches())
            changed ((size_t)folders.indexOf (folder));

        // A burst of changes of one folder (an installer writing many files, a file replaced by a
        // rename) is handed over once, after it has settled.
        const auto now = juce::Time::getMillisecondCounter();
        juce::StringArray settled;
        for (size_t i = 0; i < count; ++i)
        {
            if (pending[i] &&
                (now - lastChange[i] >= (juce::uint32)settleMs || now - firstChange[i] >= maxWaitMs))
            {
                settled.add (folders[(int)i]);
                pending[i] = false;
            }
        }
        if (! settled.isEmpty())
        {
            juce::MessageManager::callAsync (
                [flag = alive, target = handler, settled]
                {
                    if (flag->load())
                        target (settled);
                });
        }
    }
}
