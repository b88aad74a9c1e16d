#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwellCore/Forge/ForgeClient.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchChange.h"
#include "TarnwellCore/Model/WatchCommand.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Channel.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Watch/ForgeHost.h"
#include "TarnwellCore/Watch/PendingDeliveries.h"
#include "TarnwellCore/Watch/WatchChangeBroadcaster.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

using ForgeClients = std::map<Forge, std::shared_ptr<ForgeClient>>;

// Owns what the agents' side of the app remembers: the watches, the numbered event log, the pull requests
// added by URL and those seen finished, in three files of one directory. It is the only writer of them.
//
// A monitor object: one private mutex guards all state. Every change is saved first, then applied, then
// announced on the change stream while the lock is still held, so subscribers see changes in commit order
// and a change whose save failed is neither applied nor announced. Forge calls are made with the lock
// released; what they decide on is looked at again afterwards.
class WatchEngine {
  public:
    // The client map as it was at one moment, and its generation: it grows with every `setClients`, so a
    // login fetched through replaced clients can be recognised and dropped.
    struct ClientSnapshot {
        ForgeClients clients;
        std::uint64_t generation = 0;
    };

    struct EventsPage {
        std::vector<WatchEvent> events;
        std::int64_t lastSeq = 0;
    };

    // Access to the engine while its lock is held, handed to the body of `isolated`. Everything here runs
    // without giving up the lock; nothing here blocks except the saves of the engine's own files.
    class Isolated {
      public:
        const WatchStoreState& state() const;
        const std::vector<AddedPullRequest>& added() const;
        const std::vector<FinishedPullRequest>& finished() const;
        Date now() const;
        PendingDeliveries& pendingDeliveries() const;

        ClientSnapshot clients() const;
        std::optional<std::string> viewerLogin(const ForgeHost& host) const;
        // Ignored when the clients were replaced since the snapshot of `generation` was taken: such a login
        // may belong to another account.
        void rememberViewerLogin(const ForgeHost& host, std::string login, std::uint64_t generation);

        std::optional<Watch> findWatch(std::string_view reference) const;
        std::optional<Watch> activeWatch(const PRKey& key) const;
        bool isAdded(const PRKey& key) const;
        // "w_" and 10 lowercase hexadecimal characters, used by no watch and no event in the log.
        std::string newWatchID() const;

        // Takes every pending stamp and applies it to a copy of the state.
        WorkingState beginWorking();
        // Saves, applies and announces `deliveriesChanged` when `working.changed`; a failed save puts the
        // taken stamps back and leaves the state alone. Never throws.
        void commit(WorkingState& working);

        // Saves `next` to "watches.json", makes it the state and announces `watchesChanged` with its watch
        // list. Throws the save's error, changing nothing. `lastSeq` is never lowered.
        void commitWatches(WatchStoreState next);
        // As `commitWatches`, but announces the given changes in order instead; for callers that publish
        // new events before the watch list.
        void commitState(WatchStoreState next, const std::vector<WatchChange>& announcements);
        // Save, apply and announce `addedChanged` / `finishedChanged`; throw the save's error.
        void commitAdded(std::vector<AddedPullRequest> next);
        void commitFinished(std::vector<FinishedPullRequest> next);

        void announce(const WatchChange& change) const;

      private:
        friend class WatchEngine;
        explicit Isolated(WatchEngine& engine) : engine_(engine) {}
        WatchEngine& engine_;
    };

    // Loads "watches.json", "added.json" and "finished.json" from `directory`; never fails. `faults`
    // reaches every read and save of the three files, so tests can make them fail.
    WatchEngine(ForgeClients clients, std::filesystem::path directory, std::shared_ptr<Clock> clock,
                FileFaultHook faults = {});
    ~WatchEngine();

    WatchEngine(const WatchEngine&) = delete;
    WatchEngine& operator=(const WatchEngine&) = delete;

    // Runs `body(Isolated&)` with the engine's lock held. The body must not block or call back into the
    // engine's public operations.
    template <class Body>
    decltype(auto) isolated(Body&& body) {
        std::lock_guard lock(mutex_);
        Isolated access(*this);
        return std::forward<Body>(body)(access);
    }

    // Replaces the clients and forgets every cached viewer login.
    void setClients(ForgeClients clients);

    std::vector<Watch> watches();
    std::vector<AddedPullRequest> added();
    std::vector<FinishedPullRequest> finished();
    bool isAdded(const PRKey& key);
    std::optional<Watch> activeWatch(const PRKey& key);
    // The highest sequence number handed out.
    std::int64_t lastSeq();

    // A stream of every change committed from now on. Callable from any thread; dropping or closing the
    // channel unsubscribes.
    std::shared_ptr<Channel<WatchChange>> changes();

    // Retention: removes ended watches more than 7 days old with their events, then the oldest events
    // beyond 1,000. True when anything changed; `lastSeq` never goes down.
    static bool prune(WatchStoreState& state, Date now);
    // Removes the watches, their events and their unseeded marks; `lastSeq` stays.
    static void removeWatches(const WatchIDs& ids, WatchStoreState& state);

    // --- Watch operations ---

    // Watches the pull request at `url`, or returns its active watch. Only the viewer's own and added pull
    // requests can be watched, and only open ones.
    Watch watch(const std::string& url, std::stop_token stop = {});
    void unwatch(const std::string& reference);
    // A watch id, or a pull request's web URL (its active watch, else its latest one).
    std::optional<Watch> findWatch(std::string_view reference);
    PullRequest add(const std::string& url, std::stop_token stop = {});
    void removeAdded(const PRKey& key);
    Watch setNotes(const std::string& reference, const std::string& markdown);
    Watch setCommands(const std::string& reference, const std::vector<WatchCommand>& commands);
    PullRequest setAutoMerge(const std::string& reference, bool enabled, std::stop_token stop = {});

    // --- Event queries and delivery stamps ---

    // Records that an event reached an agent, without waiting for the engine; one background flush writes
    // a burst of them. Callable from any thread.
    void recordDelivery(std::int64_t seq);
    // The matching events with their delivery times as before this call, which marks them delivered.
    EventsPage events(std::optional<std::int64_t> after, const std::optional<WatchIDs>& watchIDs);
    // Writes pending stamps, then filters; marks nothing.
    std::vector<WatchEvent> flushAndFilterEvents(std::optional<std::int64_t> after,
                                                 const std::optional<WatchIDs>& watchIDs);
    void markDelivered(const SequenceNumbers& seqs);
    void markUndelivered(const SequenceNumbers& seqs);
    std::vector<WatchEvent> undeliveredEvents(const WatchIDs& watchIDs);
    // The newest `limit` events of the watch, oldest first.
    std::vector<WatchEvent> recentEvents(const std::string& watchID, int limit);

  private:
    struct State {
        ForgeClients clients;
        std::uint64_t clientsGeneration = 0;
        WatchStoreState store;
        // In the order they were added.
        std::vector<AddedPullRequest> added;
        // Newest `finishedAt` first.
        std::vector<FinishedPullRequest> finished;
        // The signed-in user per forge host, learned from forge calls; never persisted.
        std::map<ForgeHost, std::string> viewerLogins;
    };

    void load();
    Watch updateWatch(const std::string& reference, const std::function<void(Watch&)>& change);
    void flushPendingDeliveries();
    void runFlusher(std::stop_token stop);

    const std::shared_ptr<Clock> clock_;
    const JSONFileStore<WatchStoreState> store_;
    const JSONFileStore<std::vector<AddedPullRequest>> addedStore_;
    const JSONFileStore<std::vector<FinishedPullRequest>> finishedStore_;
    const FileFaultHook faults_;
    WatchChangeBroadcaster broadcaster_;
    PendingDeliveries pendingDeliveries_;
    // One entry per flush asked for by `recordDelivery`.
    Channel<bool> flushRequests_;

    std::mutex mutex_;
    State state_;

    // Last, so it stops before the members it uses go away.
    Task flusher_;
};

}  // namespace tarnwell
