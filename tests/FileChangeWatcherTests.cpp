// The watch on other clients' changes: a folder that keeps changing never holds back another's.

#include <gtest/gtest.h>

#include "FileChangeWatcher.h"
#include "TestSupport.h"

#include <atomic>
#include <thread>

TEST (FileChangeWatcher, ABusyFolderNeverHoldsBackAnotherFoldersChange)
{
    TestSupport::TemporaryDir dir;
    const auto busy = dir / "receipts", lock = dir / "private";
    ASSERT_TRUE (busy.createDirectory() && lock.createDirectory());

    juce::StringArray handed;
    FileChangeWatcher watcher ({ busy.getFullPathName(), lock.getFullPathName() },
                               [&] (const juce::StringArray& changed) { handed.addArray (changed); });
    ASSERT_TRUE (watcher.start());

    // The receipts folder changes far more often than the settle time, until the end of the test.
    std::atomic<bool> stop{ false };
    std::thread writer (
        [&]
        {
            for (int i = 0; ! stop; ++i)
            {
                busy.getChildFile ("r" + juce::String (i % 8)).replaceWithText (juce::String (i));
                juce::Thread::sleep (20);
            }
        });

    lock.getChildFile ("operation.lock").replaceWithText ("Corvina\n");
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (! handed.contains (lock.getFullPathName()) && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const auto lockHanded = handed.contains (lock.getFullPathName());

    // A folder that never settles is handed over all the same.
    while (! handed.contains (busy.getFullPathName()) && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    stop = true;
    writer.join();

    EXPECT_TRUE (lockHanded);
    EXPECT_TRUE (handed.contains (busy.getFullPathName()));
}
