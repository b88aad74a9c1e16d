/*
 * Pumps a main-thread job queue by hand: posted jobs wait for runPending, delayed ones for virtual
 * time moved by advance, and runUntil waits for jobs that a worker thread posts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/Task.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainExecutor, RunsJobsInPostingOrderIncludingThosePostedWhileRunning) {
    ManualMainExecutor executor;
    std::vector<std::string> log;
    executor.post([&] {
        log.push_back("a");
        executor.post([&] { log.push_back("c"); });
    });
    executor.post([&] { log.push_back("b"); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(executor.pendingCount(), 2u);
    // Three run although two were pending: the job posted by "a" joins the queue behind "b" and is
    // still taken in this call.
    EXPECT_EQ(executor.runPending(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(executor.runPending(), 0u);
}

TEST(ManualMainExecutor, DelayedJobsRunWhenVirtualTimeReachesThem) {
    ManualMainExecutor executor;
    std::vector<std::string> log;
    executor.postAfter(100ms, [&] { log.push_back("100"); });
    executor.postAfter(50ms, [&] {
        log.push_back("50");
        // Due at 80 ms, inside the same advance, so it runs before the job due at 100 ms.
        executor.postAfter(30ms, [&] { log.push_back("80"); });
    });
    executor.postAfter(50ms, [&] { log.push_back("50 second"); });
    executor.postAfter(0ms, [&] { log.push_back("0"); });
    executor.post([&] { log.push_back("now"); });

    // Virtual time is still 0 here, so the 0 ms job is already due and follows the plain one.
    executor.runPending();
    EXPECT_EQ(log, (std::vector<std::string>{"now", "0"}));
    EXPECT_EQ(executor.advance(49ms), 0u);
    EXPECT_EQ(executor.scheduledCount(), 3u);

    // 49 + 51 reaches exactly 100 ms, which is enough for the job due then. The nested delay
    // counts from 50 ms, when its poster was due; counted from 100 ms it would fall at 130 ms and
    // stay scheduled.
    executor.advance(51ms);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "0", "50", "50 second", "80", "100"}));
    EXPECT_EQ(executor.virtualNow(), 100ms);
    EXPECT_EQ(executor.scheduledCount(), 0u);
}

TEST(ManualMainExecutor, RunUntilAwaitsResultsPostedBackFromAWorker) {
    ManualMainExecutor executor;
    EXPECT_TRUE(executor.isMainThread());
    std::vector<int> results;
    // Starts as true so that the check after the join fails unless the worker really stored false.
    std::atomic<bool> workerOnMain = true;
    Task worker("worker", [&](std::stop_token) {
        workerOnMain = executor.isMainThread();
        for (int i = 0; i < 5; ++i) executor.post([&results, i] { results.push_back(i); });
    });
    EXPECT_TRUE(executor.runUntil([&] { return results.size() == 5; }));
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4}));
    worker.join();
    EXPECT_FALSE(workerOnMain);

    // Nothing more will come: the wait gives up after its real-time limit.
    EXPECT_FALSE(executor.runUntil([&] { return results.size() == 6; }, 1ms));
}

}  // namespace
}  // namespace tarnwell
