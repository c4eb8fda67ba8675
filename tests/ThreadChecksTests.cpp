#include "ThreadChecks.h"
#include "ZylHubDownloader.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    /** Runs f on a thread of its own and waits for it. */
    template <typename Function>
    void onAnotherThread (Function&& f)
    {
        std::thread thread (std::forward<Function> (f));
        thread.join();
    }

    class ThreadChecksDeathTest : public ::testing::Test
    {
    protected:
        // The check stops the process; the child that expects it is started afresh.
        void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
    };
} // namespace

TEST_F (ThreadChecksDeathTest, MessageThreadMembersCalledFromAnotherThreadStopTheProcess)
{
    ASSERT_TRUE (ThreadChecks::isFatal());
    ZylHubDownloader downloader (ZylHubDownloader::CatalogueLookup{});

    // On the message thread the same call is fine.
    EXPECT_EQ (downloader.find ("TESK Corvina"), nullptr);

    EXPECT_DEATH (onAnotherThread ([&] { downloader.find ("TESK Corvina"); }),
                  "called off the message thread");
}

TEST_F (ThreadChecksDeathTest, CodeThatNeedsALockStopsTheProcessWithoutIt)
{
    ThreadChecks::CheckedMutex mutex;
    auto needsTheLock = [&] { SANDOLO_ASSERT_HELD (mutex); };

    {
        const std::lock_guard<ThreadChecks::CheckedMutex> lock (mutex);
        needsTheLock();
        EXPECT_TRUE (mutex.isHeldByCurrentThread());

        // Held by this thread is not held by another.
        onAnotherThread ([&] { EXPECT_FALSE (mutex.isHeldByCurrentThread()); });
    }

    EXPECT_FALSE (mutex.isHeldByCurrentThread());
    EXPECT_DEATH (needsTheLock(), "called without holding mutex");
}
