#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

/** One installation, update or removal at a time for each user, whichever Sandolo client (the
    hub's window, sandolo-cli, a second copy of either) does it.

    Two clients that download, mount and install the same product at once break each other's
    work (the same download target, the same mount point, the installer run twice). So every
    client holds this lock while it changes what is installed: an advisory lock (flock) on
    "operation.lock" in the user's private folder (SingleInstance::userFolder()), which the
    kernel releases when the holder ends, however it ends. While held, the file holds the name
    of the product being worked on (as the hub shows it, one line), so that another client can
    show which product is busy; it is emptied before the lock is released.

    An object is used by one thread at a time. Locks of one process on two objects exclude each
    other too (flock belongs to the open file), so a process must not wait on one object for a
    lock it holds on another.
*/
class OperationLock
{
public:
    /** The lock file for the current environment. Any thread. */
    static std::string path();

    OperationLock() = default;

    /** Releases the lock if held. */
    ~OperationLock();

    enum class Outcome
    {
        taken, ///< this object holds the lock now
        busy,  ///< another client holds it
        failed ///< the lock file cannot be made or opened (see getProblem)
    };

    /** Takes the lock for the named product without waiting. The calling thread. */
    Outcome tryTake (const juce::String& productName);

    /** Takes the lock for the named product, waiting while another client holds it. With
        keepWaiting, the wait asks it now and then and gives up (busy) once it answers false;
        without it, the wait blocks until the lock is free. The calling thread. */
    Outcome take (const juce::String& productName, const std::function<bool()>& keepWaiting = {});

    /** Empties the file and releases the lock; nothing when not held. The calling thread. */
    void release();

    /** True while this object holds the lock. */
    bool isHeld() const { return locked; }

    /** Why the latest take failed, naming the file, in English. */
    juce::String getProblem() const { return problem; }

    /** What another holder wrote: whether the lock is held (by anyone, this process included)
        and the product it names (empty while the holder has not written it yet). Any thread;
        never waits. */
    struct Holder
    {
        bool held = false;
        juce::String productName;
    };
    static Holder currentHolder();

private:
    Outcome openFile();
    Outcome lockAndRecord (int operation, const juce::String& productName);

    int fd = -1;
    bool locked = false;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (OperationLock)
};
