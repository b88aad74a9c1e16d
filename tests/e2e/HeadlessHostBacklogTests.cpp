// Agents that subscribe and never read, against the headless host: what is pushed to them waits in the
// host's memory, and the host bounds it across all connections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "TarnwellCore/IPCServer/IPCServer.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/e2e/HeadlessHost.h"
#include "tests/support/SanitizerBuild.h"

namespace tarnwell::e2e {
namespace {

// A figure of process `pid` from /proc/PID/status, in bytes.
std::int64_t processMemory(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// One watch with 64 delivered comment events of 48 KB each: every re-send of them all pushes 3 MB to each
// subscriber.
WatchStoreState storeWithLargeEvents() {
    Watch watch;
    watch.id = "w_1";
    watch.key = PRKey(Forge::github, "localhost", "acme/widgets", 1);
    watch.nodeID = "PR_1";
    watch.url = watch.key.webURL();
    watch.title = "Pull request 1";
    watch.createdAt = Date{700'000'000};
    WatchStoreState state;
    state.watches = {watch};
    for (std::int64_t seq = 1; seq <= 64; ++seq) {
        PRComment comment;
        comment.id = "c" + std::to_string(seq);
        comment.author = "reviewer";
        comment.body = std::string(48'000, 'b');
        comment.createdAt = Date{700'000'000};
        WatchEvent event;
        event.seq = seq;
        event.watchID = watch.id;
        event.key = watch.key;
        event.url = watch.url;
        event.kind = WatchEventKind::Comment{comment};
        event.at = Date{700'000'000};
        event.deliveredAt = Date{700'000'000};
        state.events.push_back(event);
    }
    state.lastSeq = 64;
    return state;
}

// Eight subscribers that never read and one that does, while the reader has all 64 events re-sent to every
// subscriber 84 times: unbounded, each silent subscriber would hold its own cap of 256 MiB, 2 GiB in all.
TEST(HeadlessHostBacklog, SilentSubscribersKeepTheHostWithinItsBudgetWhileAReaderGetsEveryEvent) {
    TemporaryDirectory home;
    JSONFileStore<WatchStoreState>(std::filesystem::path(home.path()) / "Tarnwell" / "watches" /
                                   "watches.json")
        .save(storeWithLargeEvents());
    // The sanitizer keeps freed memory aside for a while; a small quarantine keeps that out of the figure.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string sanitizerOptions =
        std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=16:detect_leaks=0";
    HeadlessHost host({"--data-home", home.path()}, {{"ASAN_OPTIONS", sanitizerOptions}});

    const JSONValue subscribe = JSONValue::object({{"watch_ids", JSONValue::array({JSONValue("w_1")})}});
    std::vector<std::unique_ptr<SocketLines>> silent;
    for (int index = 0; index < 8; ++index) {
        silent.push_back(std::make_unique<SocketLines>(host.socketPath()));
        silent.back()->call(1, "subscribe", subscribe);
    }
    SocketLines reader(host.socketPath());
    reader.call(1, "subscribe", subscribe);
    const std::int64_t before = processMemory(host.pid(), "VmRSS");

    JSONValue::Array seqs;
    for (std::int64_t seq = 1; seq <= 64; ++seq) seqs.emplace_back(seq);
    const JSONValue resend = JSONValue::object({{"seqs", JSONValue(seqs)}});
    for (std::int64_t round = 0; round < 84; ++round) {
        reader.request(100 + round, "resend", resend);
        const auto lines = reader.until(100 + round);
        ASSERT_EQ(lines.size(), 65u) << "round " << round;
        for (std::size_t index = 0; index < 64; ++index) {
            const auto* push = lines[index].find("push");
            ASSERT_NE(push, nullptr) << "round " << round;
            EXPECT_EQ(*push->find("topic")->stringValue(), "resend");
            EXPECT_EQ(push->find("payload")->find("seq")->intValue(), static_cast<std::int64_t>(index) + 1);
        }
    }
    const std::int64_t peak = processMemory(host.pid(), "VmHWM");
    std::cout << "host memory: " << before / 1'000'000 << " MB before the pushes, peak " << peak / 1'000'000
              << " MB\n";
    // Without a budget across connections the silent subscribers would hold 2 GiB. The bound is the budget
    // plus what the allocator holds beside it: lines of ended connections on their way out, the reader's
    // traffic, free blocks not yet given back (a release build peaks at about 1.5 budgets). AddressSanitizer
    // adds shadow memory, size classes and its quarantine to every line, and its peak varies with how the
    // threads interleave (1.6 to 2.2 budgets seen), so it gets one budget more.
    const std::int64_t budget = IPCServer::Options{}.unsentMemoryLimit;
    if constexpr (tarnwell::testing::builtWithThreadSanitizer) {
        // ThreadSanitizer's allocator keeps freed blocks and shadows every byte several times over: the peak
        // says nothing about the budget there, and the AddressSanitizer and release builds measure it.
        (void)budget;
    } else if constexpr (tarnwell::testing::builtWithAddressSanitizer) {
        EXPECT_LE(peak - before, 3 * budget);
    } else {
        EXPECT_LE(peak - before, 2 * budget);
    }
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace tarnwell::e2e
