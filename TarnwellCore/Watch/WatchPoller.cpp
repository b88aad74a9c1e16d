#include "TarnwellCore/Watch/WatchPoller.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellCore/Watch/ChangeDetection.h"
#include "TarnwellCore/Watch/FinishedList.h"
#include "TarnwellCore/Watch/PollGroup.h"

namespace tarnwell {
namespace {

// What a pass reads before its fetch.
struct PollPlan {
    std::vector<SharedRecord<Watch>> watches;
    std::vector<AddedPullRequest> added;
    WatchEngine::ClientSnapshot clients;
    std::map<ForgeHost, std::string> viewers;
};

// What it reads after.
struct AfterFetch {
    Date now;
    std::vector<SharedRecord<Watch>> watches;
    std::set<std::string> unseeded;
};

// Every group at once, each a job of the pass's own pool; a stop reaches each one's running tool.
PollResults fetchAll(const std::vector<PollGroup>& groups, std::stop_token stop) {
    std::vector<PollResult> results(groups.size());
    {
        WorkerPool fetches("poll-fetch", groups.size());
        std::stop_callback forwardStop(stop, [&fetches] { fetches.requestStop(); });
        for (std::size_t i = 0; i < groups.size(); ++i) {
            fetches.submit([&groups, &results, i](std::stop_token childStop) {
                results[i] = fetchPollGroup(groups[i], childStop);
            });
        }
        fetches.drain();
    }
    PollResults byHost;
    for (std::size_t i = 0; i < groups.size(); ++i)
        byHost.insert_or_assign(groups[i].host, std::move(results[i]));
    return byHost;
}

// Numbering and staging of what the pass found, with retention; `isolated` throws when the save fails, and
// then nothing of the pass may take effect. Costs the number of watches in pointer comparisons plus the work
// of what changed: the comparing was done before the lock was taken.
void commitWatchState(WatchEngine::Isolated& engine, const PassDetection& detection, Date now) {
    auto changes =
        reconcilePass(detection, engine.watchRecords(), engine.unseededWatchIDs(), engine.lastSeq(), now);

    std::vector<WatchChange> announcements;
    announcements.reserve(changes.newEvents.size() + 1);
    for (const auto& event : changes.newEvents) announcements.emplace_back(WatchChange::Event{event});
    StoreChange change{.updatedWatches = std::move(changes.updatedWatches),
                       .appendedEvents = std::move(changes.newEvents),
                       .retentionAt = now};
    if (changes.unseededWatchIDs != engine.unseededWatchIDs())
        change.unseededWatchIDs = std::move(changes.unseededWatchIDs);
    // Nothing found, nothing aged out: nothing is written or announced.
    engine.commitChange(change, std::move(announcements),
                        WatchEngine::Isolated::WatchListNotice::whenChanged);
}

// Moves ended added pull requests to the finished list and ages that list; runs in every pass. Each list
// is saved before the next step looks at it.
void commitAddedAndFinished(WatchEngine& engine, const std::set<PRKey>& endedAdded, Date now) {
    std::vector<AddedPullRequest> ended;
    try {
        ended = engine.isolated([&](WatchEngine::Isolated& access) {
            std::vector<AddedPullRequest> remaining;
            std::vector<AddedPullRequest> leaving;
            for (const auto& record : access.added()) {
                (endedAdded.contains(record.key) ? leaving : remaining).push_back(record);
            }
            if (!leaving.empty()) access.commitAdded(std::move(remaining));
            return leaving;
        });
    } catch (const std::exception&) {
        // They stay added; a later pass moves them.
        ended.clear();
    }

    try {
        engine.isolated([&](WatchEngine::Isolated& access) {
            auto candidate = prunedFinished(access.finished(), now);
            if (!ended.empty()) {
                std::vector<FinishedPullRequest> fresh;
                for (const auto& record : ended)
                    fresh.push_back(FinishedPullRequest{record.key, record.nodeID, now});
                std::erase_if(candidate, [&](const FinishedPullRequest& old) {
                    return std::any_of(fresh.begin(), fresh.end(), [&](const FinishedPullRequest& entry) {
                        return entry.key.matches(old.key);
                    });
                });
                // All of one time, so they go in front of older entries, and of entries of the same time.
                fresh = sortedFinished(std::move(fresh));
                fresh.insert(fresh.end(), candidate.begin(), candidate.end());
                candidate = std::move(fresh);
            }
            if (candidate != access.finished()) access.commitFinished(std::move(candidate));
        });
    } catch (const std::exception&) {
        // Aged again by the next pass.
    }
}

}  // namespace

WatchPoller::WatchPoller(std::weak_ptr<WatchEngine> engine, std::shared_ptr<Clock> clock,
                         std::chrono::steady_clock::duration minimumInterval)
    : engine_(std::move(engine)), clock_(std::move(clock)), minimumInterval_(minimumInterval) {}

WatchPoller::~WatchPoller() {
    stop();
}

void WatchPoller::start(std::chrono::steady_clock::duration interval) {
    std::lock_guard lock(mutex_);
    if (!loop_.isFinished()) return;
    const auto effective = std::max(interval, minimumInterval_);
    loop_ =
        Task("watch-poll", [this, effective](std::stop_token stop) { runLoop(effective, std::move(stop)); });
}

void WatchPoller::stop() {
    Task loop;
    {
        std::lock_guard lock(mutex_);
        loop = std::move(loop_);
        loop_ = Task();
    }
    // Joined outside the lock: the pass may take a moment to wind down after its tools are killed.
    loop.requestStop();
    loop.join();
}

bool WatchPoller::isPolling() const {
    std::lock_guard lock(mutex_);
    return !loop_.isFinished();
}

void WatchPoller::runLoop(std::chrono::steady_clock::duration interval, std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (engine_.expired()) return;
        try {
            pollOnce(stop);
        } catch (const std::exception&) {
            // A pass that cannot complete leaves everything as it was; the next one tries again.
        }
        clock_->sleepUntil(clock_->monotonicNow() + interval, stop);
    }
}

void WatchPoller::pollOnce(std::stop_token stop) {
    // Held strongly for this pass only.
    const auto engine = engine_.lock();
    if (!engine) return;

    // Only the shared records are copied under the lock; the watches themselves are read after it.
    const auto plan = engine->isolated([](WatchEngine::Isolated& access) {
        return PollPlan{access.watchRecords(), access.added(), access.clients(), access.viewerLogins()};
    });
    std::vector<Watch> watches;
    watches.reserve(plan.watches.size());
    for (const auto& record : plan.watches) watches.push_back(record->value);
    const auto groups = buildPollGroups(watches, plan.added, plan.clients.clients,
                                        [&plan](const ForgeHost& host) -> std::optional<std::string> {
                                            const auto found = plan.viewers.find(host);
                                            if (found == plan.viewers.end()) return std::nullopt;
                                            return found->second;
                                        });

    const PollResults results = groups.empty() ? PollResults{} : fetchAll(groups, stop);

    // Read after the fetch, so changes made meanwhile by other operations are part of the pass.
    const auto after = engine->isolated([&](WatchEngine::Isolated& access) {
        for (const auto& [host, result] : results) {
            if (result.viewer) access.rememberViewerLogin(host, *result.viewer, plan.clients.generation);
        }
        return AfterFetch{access.now(), access.watchRecords(), access.unseededWatchIDs()};
    });
    const Date now = after.now;
    // Compared without the lock; the commit below looks again at any watch changed in the meantime.
    const PassDetection detection = detectPass(after.watches, after.unseeded, groups, results, now);
    try {
        engine->isolated([&](WatchEngine::Isolated& access) { commitWatchState(access, detection, now); });
    } catch (const std::exception&) {
        // The seen comments, digests, flags and end states were not recorded either, so the next pass finds
        // the same changes and numbers them from the same `lastSeq`.
        return;
    }
    const std::set<PRKey>& endedAdded = detection.endedAdded;
    commitAddedAndFinished(*engine, endedAdded, now);
}

}  // namespace tarnwell
