#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "TarnwellCore/Support/WorkerPool.h"
#include "tests/TarnwellCore/IPC/IPCTestSupport.h"

namespace tarnwell {
namespace {

using tarnwell::testing::Monitor;

// Jobs that wait until the test releases them (or the pool stops them), counting starts and ends.
struct Jobs {
    Monitor monitor;
    int started = 0;
    int finished = 0;
    bool released = false;

    WorkerPool::Job job() {
        return [this](std::stop_token stop) {
            monitor.update([&] { ++started; });
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!stop.stop_requested() && !monitor.read([&] { return released; })) {
                wake.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; });
            }
            monitor.update([&] { ++finished; });
        };
    }
    void release() {
        monitor.update([&] { released = true; });
    }
};

TEST(WorkerPoolTests, ReusesItsThreadsAndStartsNoMoreThanItsBound) {
    // Before the pool, so that its threads are joined before the jobs' monitors go.
    Jobs jobs;
    Jobs waiting;
    WorkerPool pool("test-worker", 2);
    jobs.release();
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(pool.submit(jobs.job()));
        ASSERT_TRUE(jobs.monitor.waitUntil([&] { return jobs.finished == round; }));
        // A job has ended a moment before its thread waits again; only then is that thread free.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pool.idleCount() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(pool.idleCount(), 1u);
    }
    // One job at a time never needed a second thread.
    EXPECT_EQ(pool.threadCount(), 1u);

    for (int index = 0; index < 3; ++index) ASSERT_TRUE(pool.submit(waiting.job()));
    ASSERT_TRUE(waiting.monitor.waitUntil([&] { return waiting.started == 2; }));
    EXPECT_EQ(pool.threadCount(), 2u);
    waiting.release();
    // The third job ran once a thread was free.
    EXPECT_TRUE(waiting.monitor.waitUntil([&] { return waiting.finished == 3; }));
    EXPECT_EQ(pool.threadCount(), 2u);
}

TEST(WorkerPoolTests, StoppingEndsRunningJobsAndDropsQueuedOnes) {
    Jobs jobs;
    WorkerPool pool("test-worker", 1);
    ASSERT_TRUE(pool.submit(jobs.job()));
    ASSERT_TRUE(pool.submit(jobs.job()));
    ASSERT_TRUE(jobs.monitor.waitUntil([&] { return jobs.started == 1; }));
    pool.stopAll();
    EXPECT_EQ(jobs.monitor.read([&] { return std::make_pair(jobs.started, jobs.finished); }),
              std::make_pair(1, 1));
    EXPECT_FALSE(pool.submit(jobs.job()));
}

}  // namespace
}  // namespace tarnwell
