#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>
#include <thread>

/** Checks of the thread rules that the headers write down ("Message thread", "under the tables'
    lock"), made while the program runs.

    A broken rule is reported on the error stream with the file and line of the check. Whether it
    then stops the process is a setting: it does in Debug builds and in the tests (whatever their
    build type), so a test that drives code from the wrong thread fails where it happens; a Release
    hub only reports it. Checks cost an atomic load and a thread-id comparison.
*/
namespace ThreadChecks
{
    /** Whether a broken rule stops the process. Any thread. */
    void setFatal (bool shouldStop);
    bool isFatal();

    /** Reports a broken rule (and stops the process when checks are fatal). Any thread. */
    void ruleBroken (const char* rule, const char* file, int line);

    /** True on the message thread, and wherever no message manager exists yet (a program without
        one has no message thread to keep to). Any thread. */
    bool isMessageThread();

    /** A std::mutex that knows which thread holds it, so that code which must run under the lock
        can say so. Usable with std::lock_guard and std::unique_lock. */
    class CheckedMutex
    {
    public:
        CheckedMutex() = default;

        void lock()
        {
            mutex.lock();
            owner.store (std::this_thread::get_id());
        }

        bool try_lock()
        {
            if (! mutex.try_lock())
                return false;
            owner.store (std::this_thread::get_id());
            return true;
        }

        void unlock()
        {
            owner.store (std::thread::id());
            mutex.unlock();
        }

        /** True when the calling thread holds the lock. */
        bool isHeldByCurrentThread() const { return owner.load() == std::this_thread::get_id(); }

    private:
        std::mutex mutex;
        std::atomic<std::thread::id> owner{};

        JUCE_DECLARE_NON_COPYABLE (CheckedMutex)
    };
} // namespace ThreadChecks

/** The member runs on the message thread only. */
#define SANDOLO_ASSERT_MESSAGE_THREAD()                                                                      \
    do                                                                                                       \
    {                                                                                                        \
        if (! ThreadChecks::isMessageThread())                                                               \
            ThreadChecks::ruleBroken ("called off the message thread", __FILE__, __LINE__);                  \
    } while (false)

/** The calling thread holds the CheckedMutex. */
#define SANDOLO_ASSERT_HELD(checkedMutex)                                                                    \
    do                                                                                                       \
    {                                                                                                        \
        if (! (checkedMutex).isHeldByCurrentThread())                                                        \
            ThreadChecks::ruleBroken ("called without holding " #checkedMutex, __FILE__, __LINE__);          \
    } while (false)

/** The calling thread does not hold the CheckedMutex (for work that must never run under it). */
#define SANDOLO_ASSERT_NOT_HELD(checkedMutex)                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if ((checkedMutex).isHeldByCurrentThread())                                                          \
            ThreadChecks::ruleBroken ("called while holding " #checkedMutex, __FILE__, __LINE__);            \
    } while (false)
