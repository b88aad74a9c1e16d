/*
 * Mirrors the supervisor's command states on the main thread and answers questions from that
 * mirror. A worker task pops each change and posts it to the executor, so `commandStates_` is
 * touched only there and needs no lock. Stopping runs the other way: the key enters
 * `stoppingCommands_`, a background job makes the call, and a posted job removes the key.
 */
#include <algorithm>
#include <utility>

#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell {

void AppModel::startCommandObservation() {
    auto changes = supervisor_->stateChanges();
    commandTask_ = Task("model-commands",
                        [changes, executor = executor_, weak = weak_from_this()](std::stop_token stop) {
                            // Ends when `pop` returns nothing.
                            while (auto change = changes->pop(stop)) {
                                executor->post([weak, change = std::move(*change)] {
                                    auto self = weak.lock();
                                    if (!self) return;
                                    CommandKey key{change.watchID, change.commandID};
                                    // Commands that are not running have no entry, so the map does
                                    // not grow with them; `commandState` answers a missing key
                                    // with a default `CommandState`.
                                    if (change.state.as<CommandState::NotRunning>() != nullptr) {
                                        self->commandStates_.erase(key);
                                    } else {
                                        self->commandStates_.insert_or_assign(std::move(key), change.state);
                                    }
                                    self->notify(Property::commandStates);
                                });
                            }
                        });
}

CommandState AppModel::commandState(const CommandKey& key) const {
    const auto found = commandStates_.find(key);
    return found == commandStates_.end() ? CommandState{} : found->second;
}

int AppModel::runningCommandCount() const {
    return static_cast<int>(std::count_if(commandStates_.begin(), commandStates_.end(),
                                          [](const auto& entry) { return entry.second.isRunning(); }));
}

std::vector<AppModel::UnlistedCommand> AppModel::unlistedCommands() const {
    // Only the keys of current watches that run a command need looking up in the lists, and most of the
    // time there are none: the lists, which may be long, are then not read at all.
    std::set<PRKey> wanted;
    for (const Watch& watch : allWatches_) {
        const auto current = watches_.find(watch.key);
        // A pull request can have several watches, but `watches_` names one as current. Commands
        // of the others are never matched to a list row, so they need no lookup.
        if (current == watches_.end() || current->second.id != watch.id) continue;
        const bool runs =
            std::any_of(watch.commands.begin(), watch.commands.end(), [&](const WatchCommand& command) {
                return commandState(CommandKey{watch.id, command.id}).as<CommandState::Running>() != nullptr;
            });
        if (runs) wanted.insert(watch.key);
    }
    std::set<PRKey> listed;
    if (!wanted.empty()) {
        for (const PullRequest& pullRequest : store_->pullRequests()) {
            // A hidden pull request counts as listed only while the store shows hidden ones.
            if (wanted.contains(pullRequest.key) &&
                (store_->showHidden() || !store_->hidden().contains(pullRequest.key)))
                listed.insert(pullRequest.key);
        }
        if (store_->showRecent()) {
            for (const PullRequest& pullRequest : store_->recentPullRequests())
                if (wanted.contains(pullRequest.key)) listed.insert(pullRequest.key);
        }
    }

    std::vector<UnlistedCommand> unlisted;
    for (const Watch& watch : allWatches_) {
        const auto current = watches_.find(watch.key);
        const bool isCurrent = current != watches_.end() && current->second.id == watch.id;
        // Skips only the current watch of a listed pull request. If watches A and B share a listed
        // pull request and B is current, a command still running under A is reported while those
        // of B are not.
        if (isCurrent && listed.contains(watch.key)) continue;
        for (const WatchCommand& command : watch.commands) {
            CommandKey key{watch.id, command.id};
            const CommandState state = commandState(key);
            // Points into the local `state`, which therefore has to stay alive until `startedAt`
            // is copied.
            const auto* running = state.as<CommandState::Running>();
            if (running == nullptr) continue;
            unlisted.push_back(UnlistedCommand{std::move(key), command, watch, running->startedAt});
        }
    }
    // Oldest start first; equal times keep the order of `allWatches_`. Starts at 5, 2 and 5 come
    // out as 2, first 5, second 5.
    std::stable_sort(
        unlisted.begin(), unlisted.end(),
        [](const UnlistedCommand& a, const UnlistedCommand& b) { return a.startedAt < b.startedAt; });
    return unlisted;
}

void AppModel::stopCommand(const CommandKey& key, Completion done) {
    const bool inserted = stoppingCommands_.insert(key).second;
    notify(Property::stoppingCommands);
    if (!inserted) {
        // Posted rather than called, so `done` never runs inside this call. It does not wait for
        // the stop already under way.
        if (done) executor_->post(std::move(done));
        return;
    }
    // `key` is captured by value, since the caller's reference may be gone when the worker runs.
    runInBackground("model-stop", [supervisor = supervisor_, key, executor = executor_,
                                   weak = weak_from_this(), done = std::move(done)](std::stop_token) {
        supervisor->stop(key.watchID, key.commandID);
        executor->post([weak, key, done] {
            if (auto self = weak.lock()) {
                self->stoppingCommands_.erase(key);
                self->notify(Property::stoppingCommands);
            }
            // Outside the test for the model, so the caller hears back even when the model no
            // longer exists.
            if (done) done();
        });
    });
}

}  // namespace tarnwell
