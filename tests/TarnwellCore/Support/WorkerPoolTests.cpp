#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/Support/WorkerPool.h"
#include "tests/TarnwellCore/IPC/IPCTestSupport.h"
#include "tests/support/SanitizerBuild.h"

namespace tarnwell {
namespace {

using tarnwell::testing::Monitor;

// Jobs that wait until the test releases them (or, unless `ignoreStop`, the pool stops them), counting
// starts and ends and noting the order and thread names they ran with.
struct Jobs {
    Monitor monitor;
    int started = 0;
    int finished = 0;
    bool released = false;
    std::vector<int> order;
    std::vector<std::string> threadNames;

    WorkerPool::Job job(int index = 0, bool ignoreStop = false) {
        return [this, index, ignoreStop](std::stop_token stop) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            monitor.update([&] {
                ++started;
                order.push_back(index);
                threadNames.emplace_back(name);
            });
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!(stop.stop_requested() && !ignoreStop) && !monitor.read([&] { return released; })) {
                wake.wait_for(lock, ignoreStop ? std::stop_token() : stop, std::chrono::milliseconds(5),
                              [] { return false; });
            }
            monitor.update([&] { ++finished; });
        };
    }
    void release() {
        monitor.update([&] { released = true; });
    }
};

// Waits for a count that nothing announces (threads turning idle or ending); true when it was reached.
template <class Read>
bool eventually(Read read, std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read() != expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return read() == expected;
}

TEST(WorkerPoolTests, ReusesItsThreadsAndStartsNoMoreThanItsBound) {
    // Before the pool, so that its threads are joined before the jobs' monitors go.
    Jobs jobs;
    Jobs waiting;
    WorkerThreads threads("test-idle");
    WorkerPool pool("test-worker", 2, threads);
    jobs.release();
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(pool.submit(jobs.job()));
        ASSERT_TRUE(jobs.monitor.waitUntil([&] { return jobs.finished == round; }));
        // A job has ended a moment before its thread waits again; only then is that thread free.
        ASSERT_TRUE(eventually([&] { return threads.idleCount(); }, 1));
    }
    // One job at a time never needed a second thread.
    EXPECT_EQ(threads.threadCount(), 1u);

    for (int index = 0; index < 3; ++index) ASSERT_TRUE(pool.submit(waiting.job(index)));
    ASSERT_TRUE(waiting.monitor.waitUntil([&] { return waiting.started == 2; }));
    EXPECT_EQ(threads.threadCount(), 2u);
    EXPECT_EQ(pool.runningCount(), 2u);
    EXPECT_EQ(pool.queuedCount(), 1u);
    waiting.release();
    // The third job ran once a thread was free, after the two before it.
    EXPECT_TRUE(waiting.monitor.waitUntil([&] { return waiting.finished == 3; }));
    EXPECT_EQ(threads.threadCount(), 2u);
    EXPECT_EQ(waiting.monitor.read([&] { return waiting.order.back(); }), 2);
    // A running job's thread carries its pool's name.
    EXPECT_EQ(waiting.monitor.read([&] { return waiting.threadNames; }),
              (std::vector<std::string>{"test-worker", "test-worker", "test-worker"}));
}

TEST(WorkerPoolTests, StoppingEndsRunningJobsAndDropsQueuedOnes) {
    Jobs jobs;
    WorkerThreads threads;
    WorkerPool pool("test-worker", 1, threads);
    ASSERT_TRUE(pool.submit(jobs.job()));
    const auto queued = pool.submitTracked("test-queued", jobs.job());
    ASSERT_TRUE(jobs.monitor.waitUntil([&] { return jobs.started == 1; }));
    pool.stopAll();
    // The running job was asked to stop and had ended by the time `stopAll` returned; the queued one never
    // ran.
    EXPECT_EQ(jobs.monitor.read([&] { return std::make_pair(jobs.started, jobs.finished); }),
              std::make_pair(1, 1));
    EXPECT_EQ(queued->waitFor(std::chrono::seconds(0)), std::optional(false));
    EXPECT_FALSE(pool.submit(jobs.job()));
    EXPECT_EQ(pool.submitTracked("test-late", jobs.job())->waitFor(std::chrono::seconds(0)),
              std::optional(false));
}

TEST(WorkerPoolTests, DestroyingThePoolLeavesNoJobRunningAndFreesWhatQueuedJobsHeld) {
    Jobs jobs;
    WorkerThreads threads;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> weakHeld = held;
    {
        WorkerPool pool("test-worker", 2, threads);
        ASSERT_TRUE(pool.submit(jobs.job()));
        ASSERT_TRUE(pool.submit(jobs.job()));
        ASSERT_TRUE(pool.submit([held = std::move(held)](std::stop_token) { ++*held; }));
        ASSERT_TRUE(jobs.monitor.waitUntil([&] { return jobs.started == 2; }));
    }
    EXPECT_EQ(jobs.monitor.read([&] { return jobs.finished; }), 2);
    EXPECT_TRUE(weakHeld.expired());
}

TEST(WorkerPoolTests, OneCallersHungJobsNeverHoldUpAnothersJobs) {
    Jobs hung;
    Jobs other;
    WorkerThreads threads;
    {
        WorkerPool refreshes("test-refresh", 2, threads);
        WorkerPool merges("test-merge", 1, threads);
        // Jobs that ignore their stop, as a tool call stuck until its time limit does, fill the first
        // caller's share, with more queued behind them.
        for (int index = 0; index < 4; ++index) ASSERT_TRUE(refreshes.submit(hung.job(index, true)));
        ASSERT_TRUE(hung.monitor.waitUntil([&] { return hung.started == 2; }));

        other.release();
        const auto merged = merges.submitTracked("test-merge", other.job());
        ASSERT_EQ(merged->waitFor(std::chrono::seconds(30)), std::optional(true));
        EXPECT_EQ(refreshes.queuedCount(), 2u);
        // The hung caller holds no more threads than its limit.
        EXPECT_LE(threads.threadCount(), 3u);
        hung.release();
    }
}

TEST(WorkerPoolTests, AJobThatThrowsEndsOnlyItself) {
    int ran = 0;
    WorkerThreads threads;
    WorkerPool pool("test-worker", 1, threads);
    const auto thrown =
        pool.submitTracked("test-throw", [](std::stop_token) { throw std::runtime_error("boom"); });
    const auto next = pool.submitTracked("test-next", [&ran](std::stop_token) { ++ran; });
    EXPECT_EQ(thrown->waitFor(std::chrono::seconds(30)), std::optional(true));
    EXPECT_EQ(next->waitFor(std::chrono::seconds(30)), std::optional(true));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(pool.drain());
    EXPECT_EQ(pool.runningCount(), 0u);
}

TEST(WorkerPoolTests, AnOwnerReleasedByItsOwnJobDoesNotWaitForThatJob) {
    // Before the threads, which are joined first.
    OneShot<bool> released;
    WorkerThreads threads;
    struct Owner {
        explicit Owner(WorkerThreads& threads) : pool("test-owner", 1, threads) {}
        WorkerPool pool;
    };
    auto owner = std::make_shared<Owner>(threads);
    auto* pool = &owner->pool;
    ASSERT_TRUE(pool->submit([&released, owner = std::move(owner)](std::stop_token) mutable {
        owner.reset();  // the pool is stopped and destroyed here, from its own job
        released.resolve(true);
    }));
    EXPECT_EQ(released.waitFor(std::chrono::seconds(30)), std::optional(true));
}

TEST(WorkerPoolTests, IdleThreadsEndAndNewWorkStartsThemAgain) {
    Jobs jobs;
    WorkerThreads threads("test-idle", std::chrono::milliseconds(20));
    WorkerPool pool("test-worker", 2, threads);
    jobs.release();
    ASSERT_TRUE(pool.submit(jobs.job()));
    ASSERT_TRUE(pool.submit(jobs.job()));
    ASSERT_TRUE(jobs.monitor.waitUntil([&] { return jobs.finished == 2; }));
    EXPECT_TRUE(eventually([&] { return threads.threadCount(); }, 0));
    ASSERT_TRUE(pool.submit(jobs.job()));
    EXPECT_TRUE(jobs.monitor.waitUntil([&] { return jobs.finished == 3; }));
}

TEST(WorkerPoolTests, DrainWaitsForQueuedAndRunningJobs) {
    // Before the pool, so that its jobs are done before these go.
    Jobs held;
    WorkerThreads threads;
    WorkerPool pool("test-worker", 1, threads);
    Monitor monitor;
    int done = 0;
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(pool.submit([&](std::stop_token) { monitor.update([&] { ++done; }); }));
    }
    ASSERT_TRUE(pool.drain());
    EXPECT_EQ(monitor.read([&] { return done; }), 3);
    std::stop_source stop;
    ASSERT_TRUE(pool.submit(held.job(0, true)));
    stop.request_stop();
    EXPECT_FALSE(pool.drain(stop.get_token()));
    held.release();
}

TEST(WorkerPoolTests, AForkedChildRunsJobsOnThreadsOfItsOwn) {
    if (tarnwell::testing::builtWithThreadSanitizer)
        GTEST_SKIP()
            << "ThreadSanitizer ends a child that starts threads after a fork of a process with threads";
    // The process's threads have an idle one now, which a forked child does not have.
    {
        WorkerPool pool("test-parent", 1);
        ASSERT_EQ(
            pool.submitTracked("test-parent", [](std::stop_token) {})->waitFor(std::chrono::seconds(30)),
            std::optional(true));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WorkerPool pool("test-child", 1);
        const auto ran = pool.submitTracked("test-child", [](std::stop_token) {});
        ::_exit(ran->waitFor(std::chrono::seconds(30)) == std::optional(true) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's job never ran";
}

}  // namespace
}  // namespace tarnwell
