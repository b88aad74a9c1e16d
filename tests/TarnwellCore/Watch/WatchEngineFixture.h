/*
 * Supplies what the watch engine tests share: builders for sample records, a switch that counts
 * and fails saves, and a fixture that runs a WatchEngine over a temporary directory. The engine is
 * built at the first call of engine(), so a test can put a state on disk before that; start()
 * replaces it with one built from the files as they are then. Clock, fake forge and save hook are
 * handed to the engine, and through them a test sets the time, offers pull requests and makes
 * saves fail.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "tests/support/FakeForgeClient.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::testing {

namespace fs = std::filesystem;

// Counts the saves of the engine's files and fails them on demand (CI runs as root, so permissions cannot).
struct SaveSwitch {
    std::atomic<bool> failSaves{false};
    // Saves that reached the file.
    std::atomic<int> replaced{0};

    // The hook keeps a pointer to this switch, which therefore has to outlive the engine and must
    // not be moved. A return value of 0 lets the step go on, and an errno value such as EIO makes
    // it fail.
    FileFaultHook hook() {
        return [this](FileStep step) {
            if (step == FileStep::writeTemporary) {
                {
                    // Counted under the lock: otherwise a waiter could check the old count, miss
                    // the notification and sleep on. Counting comes before the failure below, so
                    // failed saves wake waiters too.
                    std::lock_guard lock(mutex);
                    ++attempts;
                }
                attempted.notify_all();
                if (failSaves) return EIO;
            }
            if (step == FileStep::replace) ++replaced;
            return 0;
        };
    }

    int attemptCount() {
        std::lock_guard lock(mutex);
        return attempts;
    }

    // Blocks until `count` saves were attempted, failed or not.
    void waitForAttempts(int count) {
        std::unique_lock lock(mutex);
        // The count is a total since the switch was made, so callers read attemptCount() first and
        // wait for that plus one. There is no timeout: if the save never comes, the test hangs.
        attempted.wait(lock, [&] { return attempts >= count; });
    }

    // Guards attempts; the two atomics above are read and written without it.
    std::mutex mutex;
    std::condition_variable attempted;
    int attempts = 0;
};

inline PRKey githubKey(std::int64_t number, std::string repo = "octo/widgets") {
    return PRKey(Forge::github, "github.com", std::move(repo), number);
}

inline std::string urlOf(const PRKey& key) {
    return key.webURL().absoluteString();
}

inline PullRequest makePullRequest(const PRKey& key, std::string author = "me") {
    PullRequest pullRequest;
    pullRequest.key = key;
    pullRequest.nodeID = "PR_" + std::to_string(key.number);
    pullRequest.title = "Change " + std::to_string(key.number);
    pullRequest.url = key.webURL();
    pullRequest.author = std::move(author);
    return pullRequest;
}

inline PRComment makeComment(std::string id, std::string author, std::string body, Date at) {
    PRComment comment;
    comment.id = std::move(id);
    comment.author = std::move(author);
    comment.body = std::move(body);
    comment.createdAt = at;
    return comment;
}

// The end date isn't derived from the state, so a merged or closed watch has none unless the
// caller passes it.
inline Watch makeWatch(std::string id, const PRKey& key, WatchState state = WatchState::active,
                       std::optional<Date> endedAt = std::nullopt) {
    Watch watch;
    watch.id = std::move(id);
    watch.key = key;
    watch.nodeID = "PR_" + std::to_string(key.number);
    watch.url = key.webURL();
    watch.title = "Change";
    watch.createdAt = Date{700'000'000};
    watch.state = state;
    watch.endedAt = endedAt;
    return watch;
}

// Copies the identity of the watch but adds the event to no state. The caller keeps the numbers
// ascending and sets the state's lastSeq to match.
inline WatchEvent makeEvent(std::int64_t seq, const Watch& watch,
                            std::optional<Date> deliveredAt = std::nullopt) {
    WatchEvent event;
    event.seq = seq;
    event.watchID = watch.id;
    event.key = watch.key;
    event.url = watch.url;
    event.kind = WatchEventKind::Conflicts{};
    event.at = Date{700'000'000};
    event.deliveredAt = deliveredAt;
    return event;
}

inline std::vector<std::int64_t> seqsOf(const std::vector<WatchEvent>& events) {
    std::vector<std::int64_t> seqs;
    for (const auto& event : events) seqs.push_back(event.seq);
    return seqs;
}

// Takes what is queued on a change stream without waiting.
inline std::vector<WatchChange> drain(Channel<WatchChange>& channel) {
    std::vector<WatchChange> changes;
    while (auto change = channel.tryPop()) changes.push_back(std::move(*change));
    return changes;
}

// A temporary "watches" directory, a virtual clock, a GitHub fake forge and an engine built on demand.
class WatchEngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        forge_->setViewerLogin("me");
    }

    void TearDown() override {
        engine_.reset();
    }

    WatchEngine& engine() {
        if (!engine_) start();
        return *engine_;
    }

    // (Re)builds the engine from what is on disk.
    void start() {
        // Let go first, because the assignment alone would build the new engine while the old one
        // still held the same directory.
        engine_.reset();
        engine_ =
            std::make_shared<WatchEngine>(ForgeClients{{Forge::github, forge_}}, dir_, clock_, saves_.hook());
    }

    void writeFile(const std::string& name, const std::string& content) {
        // An output stream creates no directories, and the fixture doesn't create this one itself.
        fs::create_directories(dir_);
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }

    std::string readFile(const fs::path& path) {
        // A file that can't be opened reads as an empty string, not as an error.
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    std::vector<std::string> directoryNames() {
        std::vector<std::string> names;
        if (!fs::exists(dir_)) return names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no specified order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    void storeState(const WatchStoreState& state) {
        // Writes past the engine and without the hook, so saves_ doesn't count it.
        JSONFileStore<WatchStoreState>(dir_ / "watches.json").save(state);
    }

    // Dereferences the loaded value unchecked, so a state must have been stored before.
    WatchStoreState storedState() { return *JSONFileStore<WatchStoreState>(dir_ / "watches.json").load(); }

    // An open pull request of the viewer on the fake forge.
    PullRequest offerPullRequest(std::int64_t number, std::string author = "me") {
        auto pullRequest = makePullRequest(githubKey(number), std::move(author));
        forge_->setPullRequest(pullRequest);
        forge_->setActivity(pullRequest.key, PRActivity{});
        return pullRequest;
    }

    tarnwell::testing::TemporaryDirectory root_;
    const fs::path dir_ = root_ / "watches";
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>(Date{800'000'000});
    std::shared_ptr<FakeForgeClient> forge_ = std::make_shared<FakeForgeClient>(Forge::github);
    SaveSwitch saves_;
    // Declared last and so destroyed first, while the clock, the forge, the save switch and the
    // directory still exist.
    std::shared_ptr<WatchEngine> engine_;
};

}  // namespace tarnwell::testing
