#include "OperationLock.h"

#include "OwnedFiles.h"
#include "SingleInstance.h"
#include "WholeBuffer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    constexpr int waitStepMs = 100;
    constexpr ssize_t maxNameBytes = 1024;
} // namespace

std::string OperationLock::path()
{
    return SingleInstance::userFolder() + "/operation.lock";
}

OperationLock::~OperationLock()
{
    release();
}

OperationLock::Outcome OperationLock::openFile()
{
    if (fd >= 0)
        return Outcome::taken;

    // The folder is checked as the single-instance channel checks it: another user must never
    // be able to hold, or read, this user's lock.
    if (! SingleInstance::prepareUserFolder())
    {
        problem = "the folder " + juce::String (SingleInstance::userFolder()) +
                  " belongs to another user or cannot be made private";
        return Outcome::failed;
    }

    // Opened from the checked folder, never through a link or into another's file.
    const auto file = path();
    fd = OwnedFiles::openOwnFile (juce::File (file), O_RDWR | O_CREAT, 0600, false).release();
    if (fd < 0)
    {
        problem = "cannot open " + juce::String (file) + ": " + juce::String (std::strerror (errno));
        return Outcome::failed;
    }
    return Outcome::taken;
}

OperationLock::Outcome OperationLock::lockAndRecord (int operation, const juce::String& productName)
{
    int result = 0;
    do
        result = flock (fd, operation);
    while (result != 0 && errno == EINTR);

    if (result != 0)
    {
        if (errno == EWOULDBLOCK)
            return Outcome::busy;
        problem = "cannot lock " + juce::String (path()) + ": " + juce::String (std::strerror (errno));
        return Outcome::failed;
    }

    locked = true;
    const auto line = productName.toStdString() + "\n";
    // Held all the same when this fails: the name only lets other clients show which row is busy.
    if (ftruncate (fd, 0) != 0 || ! WholeBuffer::writeAll (fd, line.data(), line.size()))
        problem = "cannot write " + juce::String (path());
    return Outcome::taken;
}

OperationLock::Outcome OperationLock::tryTake (const juce::String& productName)
{
    if (locked)
        return Outcome::taken;
    if (const auto opened = openFile(); opened != Outcome::taken)
        return opened;
    return lockAndRecord (LOCK_EX | LOCK_NB, productName);
}

OperationLock::Outcome OperationLock::take (const juce::String& productName,
                                            const std::function<bool()>& keepWaiting)
{
    if (locked)
        return Outcome::taken;
    if (const auto opened = openFile(); opened != Outcome::taken)
        return opened;

    if (! keepWaiting)
        return lockAndRecord (LOCK_EX, productName);

    // A waiter that must stay able to stop (a thread the hub may end) asks again now and then
    // instead of blocking in the kernel.
    for (;;)
    {
        const auto outcome = lockAndRecord (LOCK_EX | LOCK_NB, productName);
        if (outcome != Outcome::busy || ! keepWaiting())
            return outcome;
        juce::Thread::sleep (waitStepMs);
    }
}

void OperationLock::release()
{
    if (fd < 0)
        return;

    // Emptied while still held, so nobody reads the name of finished work; the write also tells
    // a client watching the folder that the lock is about to be free.
    if (locked && ftruncate (fd, 0) != 0)
        problem = "cannot empty " + juce::String (path());

    close (fd); // releases the lock
    fd = -1;
    locked = false;
}

OperationLock::Holder OperationLock::currentHolder()
{
    Holder holder;
    const auto file = path();
    const auto probe = OwnedFiles::openOwnFile (juce::File (file), O_RDONLY, 0, false).release();
    if (probe < 0)
        return holder;

    if (flock (probe, LOCK_SH | LOCK_NB) == 0)
    {
        close (probe);
        return holder;
    }

    holder.held = errno == EWOULDBLOCK;
    if (holder.held)
    {
        char buffer[maxNameBytes];
        const auto size = pread (probe, buffer, sizeof (buffer), 0);
        if (size > 0)
            holder.productName =
                juce::String::fromUTF8 (buffer, (int)size).upToFirstOccurrenceOf ("\n", false, false).trim();
    }
    close (probe);
    return holder;
}
