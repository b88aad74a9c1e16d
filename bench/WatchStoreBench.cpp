// Events committed per second through the watch engine, each committer waiting until its event is saved,
// with every announced event recorded as delivered the way the IPC handler does. The log starts full (1,000
// events), so every save writes a file of the size a long-running app keeps.
//
// Two ways in: `commitEvents`, which appends the event to the engine's state in place, and the whole-state
// path (`state()` copied, changed and handed to `commitState`) that callers written for the earlier design
// still take.
//
// Baseline, same run: one save of the same state per commit and one per delivery stamp, one after the
// other, as a store that writes each change on its own must.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace tarnwell;
namespace fs = std::filesystem;

constexpr int logSize = 1000;
constexpr int watchCount = 20;

Watch benchWatch(int index) {
    Watch watch;
    watch.id = "w_" + std::to_string(1000000000 + index);
    watch.key = PRKey(Forge::github, "github.com", "acme/widgets", 1000 + index);
    watch.nodeID = "PR_kwDOABCDEF" + std::to_string(index);
    watch.url = watch.key.webURL();
    watch.title = "Make the widget faster, part " + std::to_string(index);
    watch.createdAt = Date{736250400.125};
    return watch;
}

WatchEvent benchEvent(std::int64_t seq, const Watch& watch) {
    PRComment comment;
    comment.id = "IC_kwDOA" + std::to_string(seq);
    comment.author = "reviewer";
    comment.body = std::string(200, 'x');
    comment.createdAt = Date{736250400};
    WatchEvent event;
    event.seq = seq;
    event.watchID = watch.id;
    event.key = watch.key;
    event.url = watch.url;
    event.kind = WatchEventKind{WatchEventKind::Comment{comment}};
    event.at = Date{736250400};
    return event;
}

WatchStoreState fullState() {
    WatchStoreState state;
    for (int i = 0; i < watchCount; ++i) state.watches.push_back(benchWatch(i));
    for (int i = 1; i <= logSize; ++i) {
        state.events.push_back(benchEvent(i, state.watches[i % watchCount]));
        state.events.back().deliveredAt = Date{736250401};
    }
    state.lastSeq = logSize;
    return state;
}

// Checks what the run left on disk: every event committed, the newest 1,000 in the log, each delivered.
bool committedAndDelivered(const fs::path& file, std::int64_t lastSeq) {
    const auto stored = JSONFileStore<WatchStoreState>(file).load();
    if (!stored || stored->lastSeq != lastSeq || stored->events.size() != logSize) return false;
    if (stored->events.back().seq != lastSeq) return false;
    for (const auto& event : stored->events) {
        if (!event.deliveredAt) return false;
    }
    return true;
}

// Appends one event for a watch, through the engine's commit path.
using CommitOne = void (*)(WatchEngine::Isolated& access, const Watch& watch);

void commitInPlace(WatchEngine::Isolated& access, const Watch& watch) {
    access.commitEvents({benchEvent(0, watch)});
}

void commitCopyingState(WatchEngine::Isolated& access, const Watch& watch) {
    auto next = access.state();
    const auto event = benchEvent(next.lastSeq + 1, watch);
    next.lastSeq = event.seq;
    next.events.push_back(event);
    WatchEngine::prune(next, access.now());
    access.commitState(std::move(next), {WatchChange::Event{event}});
}

// `range(0)` committers, each committing events one at a time through the engine's commit path.
void eventsCommitted(benchmark::State& state, CommitOne commitOne) {
    const int committers = static_cast<int>(state.range(0));
    const int perCommitter = std::max(1, 512 / committers);
    const std::shared_ptr<Clock> clock = SystemClock::shared();
    std::int64_t total = 0;
    std::int64_t savesTotal = 0;
    bool ok = true;

    for (auto _ : state) {
        state.PauseTiming();
        const tarnwell::testing::TemporaryDirectory directory("watches-bench", fs::current_path());
        JSONFileStore<WatchStoreState>(directory.path() / "watches.json").save(fullState());
        std::atomic<int> saves{0};
        auto engine = std::make_shared<WatchEngine>(ForgeClients{}, directory.path(), clock, [&saves](FileStep step) {
            if (step == FileStep::replace) ++saves;
            return 0;
        });
        const auto watches = engine->watches();
        const int events = committers * perCommitter;
        std::atomic<int> recorded{0};
        // The IPC handler's part: every announced event is pushed and its delivery recorded.
        Task deliverer("bench-deliver", [engine, changes = engine->changes(), &recorded, events](
                                            std::stop_token stop) {
            while (recorded < events) {
                auto change = changes->pop(stop);
                if (!change) return;
                if (const auto* event = std::get_if<WatchChange::Event>(&change->value)) {
                    engine->recordDelivery(event->event.seq);
                    ++recorded;
                }
            }
        });
        // Started before the clock runs, so what is timed is committing, not starting threads.
        std::latch start(1);
        std::vector<std::thread> threads;
        for (int c = 0; c < committers; ++c) {
            threads.emplace_back([&, c] {
                start.wait();
                for (int i = 0; i < perCommitter; ++i) {
                    engine->isolated([&](WatchEngine::Isolated& access) {
                        commitOne(access, watches[(c + i) % watchCount]);
                    });
                }
            });
        }
        state.ResumeTiming();
        start.count_down();
        for (auto& thread : threads) thread.join();
        deliverer.wait();

        state.PauseTiming();
        // Writes whatever stamps are still pending, so the check below sees every delivery.
        engine->flushAndFilterEvents(std::nullopt, WatchIDs{});
        engine.reset();
        ok = ok && recorded == events && committedAndDelivered(directory.path() / "watches.json", logSize + events);
        total += events;
        savesTotal += saves;
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("events were not all committed and delivered");
    state.SetItemsProcessed(total);
    state.counters["saves_per_event"] = static_cast<double>(savesTotal) / static_cast<double>(total);
}

void BM_EventsCommitted(benchmark::State& state) {
    eventsCommitted(state, commitInPlace);
}
BENCHMARK(BM_EventsCommitted)->Arg(1)->Arg(8)->Arg(64)->Arg(128)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EventsCommittedCopyingState(benchmark::State& state) {
    eventsCommitted(state, commitCopyingState);
}
BENCHMARK(BM_EventsCommittedCopyingState)->Arg(1)->Arg(8)->Arg(64)->Arg(128)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The previous cost model: each event saved, then its delivery stamp saved, one change per save.
void BM_SavePerChangeBaseline(benchmark::State& state) {
    const int committers = static_cast<int>(state.range(0));
    const int perCommitter = std::max(1, 64 / committers);
    std::int64_t total = 0;
    bool ok = true;

    for (auto _ : state) {
        state.PauseTiming();
        const tarnwell::testing::TemporaryDirectory directory("watches-bench", fs::current_path());
        const JSONFileStore<WatchStoreState> store(directory.path() / "watches.json");
        WatchStoreState current = fullState();
        store.save(current);
        const auto watches = current.watches;
        std::mutex mutex;
        state.ResumeTiming();

        std::vector<std::thread> threads;
        for (int c = 0; c < committers; ++c) {
            threads.emplace_back([&, c] {
                for (int i = 0; i < perCommitter; ++i) {
                    std::lock_guard lock(mutex);
                    auto next = current;
                    auto event = benchEvent(next.lastSeq + 1, watches[(c + i) % watchCount]);
                    next.lastSeq = event.seq;
                    next.events.push_back(event);
                    WatchEngine::prune(next, Date{736250400});
                    store.save(next);
                    next.events.back().deliveredAt = Date{736250401};
                    store.save(next);
                    current = std::move(next);
                }
            });
        }
        for (auto& thread : threads) thread.join();

        state.PauseTiming();
        const int events = committers * perCommitter;
        ok = ok && committedAndDelivered(directory.path() / "watches.json", logSize + events);
        total += events;
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("events were not all committed and delivered");
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_SavePerChangeBaseline)->Arg(1)->Arg(8)->Arg(64)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
