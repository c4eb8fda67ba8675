#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** Tells the message thread when files in some folders change: created, written, removed or
    renamed into or out of them (on Linux through inotify).

    Other programs change what the hub shows: sandolo-cli installs a product (a new receipt),
    signs out (the token file goes) or holds the operation lock (its file is written). The
    watcher reads the changes on its own thread and, once a folder's changes have settled (no
    further change of that folder for settleMs), hands it to a function on the message thread,
    once for a burst of changes. Each folder settles on its own, so a folder that keeps changing
    never holds back another's change; and a folder that never settles is handed over all the
    same once its first unreported change is a few settle times old (at least a second).

    A folder that does not exist yet is looked for again now and then and watched once it
    appears; its appearing counts as a change. Watching a folder says nothing about folders
    inside it.
*/
class FileChangeWatcher : private juce::Thread
{
public:
    using Handler = std::function<void (const juce::StringArray& changedFolders)>;

    /** handler is called on the message thread with the folders (as given) that changed. */
    FileChangeWatcher (juce::StringArray foldersToWatch, Handler handler, int settleMs = 300);

    /** Stops watching; a change not yet handed over is dropped. Message thread. */
    ~FileChangeWatcher() override;

    /** Starts watching. False when the system's watch cannot be made at all. Message thread. */
    bool start();

private:
    void run() override;

    /** Adds a watch for every folder that has none yet and exists now; returns the folders that
        gained one. Watcher thread. */
    juce::StringArray addMissingWatches();

    juce::StringArray folders;
    Handler handler;
    int settleMs;
    int inotifyFd = -1;
    std::vector<int> watches; ///< per folder, its watch descriptor or -1; watcher thread
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE (FileChangeWatcher)
};
