/*
 * Mirrors the engine's watches and their events into the model and starts the service that serves
 * and polls them. A background task takes engine changes one at a time, hands each to the main
 * thread and waits for its completion before taking the next. Each change ends in
 * reloadWatchEvents, which reads events on a worker and posts the result back, so model state is
 * changed on the main executor. Reloads can overlap, and sequence numbers decide which result
 * stands.
 */
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

namespace {

// Runs `job` on the main thread and waits until it calls its completion, so the watch task handles one
// change fully before it takes the next. False when the model is gone or the task was stopped.
bool runOnMainAndWait(const std::shared_ptr<MainExecutor>& executor, const std::weak_ptr<AppModel>& weak,
                      std::function<void(AppModel&, AppModel::Completion)> job, std::stop_token stop) {
    // Shared because a stop can end the wait while the posted job is still queued; the job must
    // then still have something to resolve.
    auto finished = std::make_shared<OneShot<bool>>();
    executor->post([weak, job = std::move(job), finished] {
        auto self = weak.lock();
        if (!self) {
            finished->resolve(false);
            return;
        }
        job(*self, [finished] { finished->resolve(true); });
    });
    // The outcome is empty when the stop token ended the wait, which counts as false just like a
    // vanished model.
    const auto outcome = finished->wait(stop);
    return outcome && *outcome;
}

// Picks the events after which the list itself is fetched again. Other kinds only lead to a reload
// of the watch events.
bool refreshesList(const WatchEventKind& kind) {
    return kind.is<WatchEventKind::ChecksFailed>() || kind.is<WatchEventKind::ChecksPassed>() ||
           kind.is<WatchEventKind::Conflicts>() || kind.is<WatchEventKind::Merged>() ||
           kind.is<WatchEventKind::Closed>();
}

}  // namespace

// Starts mirroring first, then the IPC server, and polling last. A failed server start still leads
// to polling, but an address already in use returns early and leaves this instance mirroring only.
void AppModel::startWatchService() {
    // Subscribed before the first read of the watch list, so no change after that read is missed.
    auto changes = engine_->changes();
    watchTask_ = Task("model-watches", [engine = engine_, executor = executor_, weak = weak_from_this(),
                                        changes](std::stop_token stop) {
        auto watches = engine->watches();
        // The first full read must be applied before queued changes are taken, or an older
        // snapshot could overwrite a newer change.
        const bool mirrored = runOnMainAndWait(
            executor, weak,
            [watches = std::move(watches)](AppModel& model, Completion done) {
                model.applyWatches(watches);
                model.reloadWatchEvents(std::move(done));
            },
            stop);
        if (!mirrored) return;
        while (auto change = changes->pop(stop)) {
            const bool handled = runOnMainAndWait(
                executor, weak,
                [change = std::move(*change)](AppModel& model, Completion done) {
                    model.handleWatchChange(change, std::move(done));
                },
                stop);
            if (!handled) return;
        }
    });

    try {
        ipcServer_->start();
    } catch (const IPCTransportError& error) {
        if (error.errorCase() == IPCTransportError::Case::addressInUse) {
            // Another instance serves the agents and polls; this one must not poll the same watches too.
            assign(watchServiceStatus_, WatchServiceStatus::heldByAnotherInstance(),
                   Property::watchServiceStatus);
            return;
        }
        assign(watchServiceStatus_, WatchServiceStatus::failed(error.what()), Property::watchServiceStatus);
    } catch (const std::exception& error) {
        assign(watchServiceStatus_, WatchServiceStatus::failed(error.what()), Property::watchServiceStatus);
    }
    // A failure recorded just above must not be overwritten with running.
    if (watchServiceStatus_.kind != WatchServiceStatus::Case::failed) {
        assign(watchServiceStatus_, WatchServiceStatus::running(), Property::watchServiceStatus);
    }
    // Polling still runs when serving failed, so badges and events of earlier watches stay current.
    post([](AppModel& model) {
        // Shutdown may begin between the post and this call; starting then could set polling going
        // again after the shutdown task stopped it.
        if (model.shutdownState_ != ShutdownState::none) return;
        model.engine_->startPolling(watchPollInterval);
    });
}

// Applies the change and then reloads the events, in that order, because the reload takes its
// snapshot from watches_. done runs when the reload is over, which is what releases the watch
// task. The list refresh is only posted, so the next change doesn't wait for it.
void AppModel::handleWatchChange(const WatchChange& change, Completion done) {
    std::visit(
        [this](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, WatchChange::WatchesChanged>) {
                applyWatches(value.watches);
            } else if constexpr (std::is_same_v<Case, WatchChange::Event>) {
                if (refreshesList(value.event.kind))
                    post([](AppModel& model) { model.refreshStoreAfterChange(); });
            } else if constexpr (std::is_same_v<Case, WatchChange::AddedChanged>) {
                setAdded(value.added, true);
            } else if constexpr (std::is_same_v<Case, WatchChange::FinishedChanged>) {
                setFinished(value.finished, true);
            }
        },
        change.value);
    reloadWatchEvents(std::move(done));
}

// Reduces the list to one watch per key. An active watch isn't replaced by an inactive one; in
// other cases the later entry wins. For one key, active then inactive keeps the first, while
// inactive then active keeps the second. allWatches_ still gets the full list, duplicates
// included.
void AppModel::applyWatches(const std::vector<Watch>& watches) {
    std::map<PRKey, Watch> current;
    for (const Watch& watch : watches) {
        const auto existing = current.find(watch.key);
        if (existing != current.end() && existing->second.state == WatchState::active &&
            watch.state != WatchState::active) {
            continue;
        }
        current.insert_or_assign(watch.key, watch);
    }

    std::map<PRKey, std::string> notes;
    std::set<PRKey> watched;
    for (const auto& [key, watch] : current) {
        // Trimming only decides whether there is a note; the text is stored with its spaces.
        if (!text::trimmed(watch.notes).empty()) notes.emplace(key, watch.notes);
        if (watch.state == WatchState::active) watched.insert(key);
    }

    assign(watches_, std::move(current), Property::watches);
    assign(allWatches_, watches, Property::allWatches);
    assign(watchNotes_, std::move(notes), Property::watchNotes);
    store_->setWatched(std::move(watched));
}

// Takes the sequence number and the snapshot of watches before the work moves to a background
// worker, so the number reflects the order in which reloads were requested, not the order in which
// they finish.
void AppModel::reloadWatchEvents(Completion done) {
    const std::uint64_t sequence = ++nextReloadSequence_;
    runInBackground("model-events", [engine = engine_, snapshot = watches_, sequence, executor = executor_,
                                     weak = weak_from_this(), done = std::move(done)](std::stop_token) {
        std::map<PRKey, std::vector<WatchEvent>> events;
        std::map<PRKey, std::set<std::int64_t>> waiting;
        bool read = true;
        try {
            std::set<std::string> ids;
            for (const auto& [key, watch] : snapshot) ids.insert(watch.id);
            const auto undelivered = engine->undeliveredEvents(ids);
            for (const auto& [key, watch] : snapshot) {
                auto recent = engine->recentEvents(watch.id, recentEventLimit);
                // The waiting set joins undelivered events with recent ones marked for resending.
                // Undelivered 7 and 9 plus marked 9 and 12 give 7, 9 and 12. A watch with none
                // gets no entry, so a key in the map means something is waiting.
                std::set<std::int64_t> seqs;
                for (const WatchEvent& event : undelivered) {
                    if (event.watchID == watch.id) seqs.insert(event.seq);
                }
                for (const WatchEvent& event : recent) {
                    if (event.resendRequested) seqs.insert(event.seq);
                }
                if (!seqs.empty()) waiting.emplace(key, std::move(seqs));
                if (!recent.empty()) {
                    std::reverse(recent.begin(), recent.end());
                    events.emplace(key, std::move(recent));
                }
            }
        } catch (...) {
            // One failed read discards the whole result, so the model keeps its earlier events
            // instead of a partial set.
            read = false;
        }
        // The lambda is mutable so that the maps can be moved out of it. done runs even after a
        // failed read, because the watch task would otherwise keep waiting for it.
        executor->post(
            [weak, sequence, read, events = std::move(events), waiting = std::move(waiting), done]() mutable {
                auto self = weak.lock();
                if (!self) return;
                if (read) self->applyReloadedEvents(sequence, std::move(events), std::move(waiting));
                if (done) done();
            });
    });
}

// Reports the handler's count through done, but only after a reload, so the caller sees event
// state read after the resend. A handler that is unset or throws gives 0. An empty set returns at
// once without calling done.
void AppModel::resendEvents(std::set<std::int64_t> seqs, std::function<void(std::int64_t reached)> done) {
    if (seqs.empty()) return;
    runInBackground("model-resend",
                    [resend = watchHandler_.resend, seqs = std::move(seqs), executor = executor_,
                     weak = weak_from_this(), done = std::move(done)](std::stop_token) {
                        std::int64_t reached = 0;
                        try {
                            // The handler in the app itself, not a round trip through the socket.
                            if (resend) reached = resend(seqs);
                        } catch (...) {
                            reached = 0;
                        }
                        executor->post([weak, reached, done] {
                            auto self = weak.lock();
                            if (!self) return;
                            self->reloadWatchEvents([reached, done] {
                                if (done) done(reached);
                            });
                        });
                    });
}

// With reload 7 applied, a late reload 6 is dropped because 6 < 7. The completion of the dropped
// reload still runs, since its caller invokes it separately.
void AppModel::applyReloadedEvents(std::uint64_t sequence, std::map<PRKey, std::vector<WatchEvent>> events,
                                   std::map<PRKey, std::set<std::int64_t>> waiting) {
    // A reload that started earlier read older data; it must not replace what a later one applied.
    if (sequence < appliedReloadSequence_) return;
    appliedReloadSequence_ = sequence;
    assign(watchEvents_, std::move(events), Property::watchEvents);
    assign(waitingEventSeqs_, std::move(waiting), Property::waitingEventSeqs);
}

}  // namespace tarnwell
