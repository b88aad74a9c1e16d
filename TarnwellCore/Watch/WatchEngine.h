#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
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
#include "TarnwellCore/Watch/StoreChange.h"
#include "TarnwellCore/Watch/StoreContent.h"
#include "TarnwellCore/Watch/WatchChangeBroadcaster.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

using ForgeClients = std::map<Forge, std::shared_ptr<ForgeClient>>;

// Owns what the agents' side of the app remembers: the watches, the numbered event log, the pull requests
// added by URL and those seen finished, in three files of one directory. It is the only writer of them.
//
// A monitor object: one private mutex guards all state. Changes are group-committed: a change is staged
// under the lock on top of every change staged before it, and one writer thread saves everything staged
// so far in one write per file, with the lock released, then announces the saved changes in the order they
// were staged. The caller of a change waits, outside the lock, for the save that contains it, and gets
// the save's error when it failed; a change whose save failed is neither kept nor announced, and neither
// is any change staged on top of it. Readers outside a commit see only what is on disk. Delivery stamps
// ride along with the next save. Forge calls are made with the lock released; what they decide on is
// looked at again afterwards.
//
// "watches.json" is kept as shared records that carry their encoded text (`StoreContent`): a change
// replaces or appends only the records it changes, in place, and a save concatenates texts, so neither
// costs more than what changed plus writing the bytes.
class WatchEngine {
    // How the save of one staged change ended; set by the writer.
    struct CommitOutcome {
        bool settled = false;
        // A failure is thrown to the body's caller; delivery commits drop theirs.
        bool reportsFailure = true;
        std::exception_ptr error;
    };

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

    // Access to the engine while its lock is held, handed to the body of `isolated`. It sees every change
    // staged so far, saved or not; the commits below stage, and `isolated` waits for their save after the
    // body. Nothing here blocks, except that `beginWorking` first lets staged changes reach the disk.
    class Isolated {
      public:
        // How a store change announces the watch list after its other announcements.
        enum class WatchListNotice { never, whenChanged, always };

        // A copy of the whole state: it costs the size of the log. For reading parts, and for changing the
        // state, prefer the narrower operations below.
        WatchStoreState state() const;
        std::vector<Watch> watches() const;
        // The watches as the shared records the engine keeps: copying the list copies no watch, and a record
        // never changes, so a copy can be read after the lock is released.
        const std::vector<SharedRecord<Watch>>& watchRecords() const;
        std::int64_t lastSeq() const;
        const std::set<std::string>& unseededWatchIDs() const;
        const std::vector<AddedPullRequest>& added() const;
        const std::vector<FinishedPullRequest>& finished() const;
        Date now() const;
        PendingDeliveries& pendingDeliveries() const;

        ClientSnapshot clients() const;
        std::optional<std::string> viewerLogin(const ForgeHost& host) const;
        std::map<ForgeHost, std::string> viewerLogins() const;
        // Ignored when the clients were replaced since the snapshot of `generation` was taken: such a login
        // may belong to another account.
        void rememberViewerLogin(const ForgeHost& host, std::string login, std::uint64_t generation);

        std::optional<Watch> findWatch(std::string_view reference) const;
        std::optional<Watch> activeWatch(const PRKey& key) const;
        bool isAdded(const PRKey& key) const;
        // "w_" and 10 lowercase hexadecimal characters, used by no watch and no event in the log.
        std::string newWatchID() const;

        // What `beginWorking` copies: the whole state, or only the event log and `lastSeq` (the watches and
        // unseeded ids left empty) for operations that only read and stamp events.
        enum class WorkingScope { everything, events };

        // Waits (the lock released meanwhile) until every staged change is saved, so what the copy holds
        // is on disk and may be handed out; then takes every pending stamp and applies it to a copy of the
        // state. Call it first in a body: other bodies may run during the wait.
        WorkingState beginWorking(WorkingScope scope = WorkingScope::everything);
        // Stages the events of the copy with a `deliveriesChanged` announcement when `working.changed`;
        // the rest of the copy is not looked at, since delivery operations change nothing else. Costs the
        // length of the log plus the encoding of the changed events. A failed save puts the taken stamps
        // back and leaves the state alone. Never reports a failure.
        void commit(WorkingState& working);

        // Stages `next` for "watches.json", to be announced with `watchesChanged` and its watch list once
        // saved. `isolated` throws the save's error after the body. `lastSeq` is never lowered. Records equal
        // to stored ones are kept, but comparing them costs the size of the log: prefer `commitChange`.
        void commitWatches(WatchStoreState next);
        // As `commitWatches`, but announces the given changes in order instead; for callers that publish
        // new events before the watch list.
        void commitState(WatchStoreState next, std::vector<WatchChange> announcements);
        // Stages `change`, costing what it changes: `announcements` in order, then `watchesChanged` as
        // `notice` says. False, staging nothing, when nothing changed and the notice is not `always`. An
        // encoding error is thrown at once and changes nothing; `isolated` throws a failed save's error.
        bool commitChange(const StoreChange& change, std::vector<WatchChange> announcements,
                          WatchListNotice notice);
        // Appends events numbered from `lastSeq() + 1` (their own numbers are replaced), applies retention at
        // `now()` as a poll pass does, and stages them with one `event` announcement each. Returns them
        // as numbered.
        std::vector<WatchEvent> commitEvents(std::vector<WatchEvent> events);
        // As `commitWatches`, for "added.json" / "finished.json" with `addedChanged` / `finishedChanged`.
        void commitAdded(std::vector<AddedPullRequest> next);
        void commitFinished(std::vector<FinishedPullRequest> next);

      private:
        friend class WatchEngine;
        Isolated(WatchEngine& engine, std::unique_lock<std::mutex>& lock) : engine_(engine), lock_(lock) {}
        const StoreContent& store() const { return *engine_.state_.store; }
        WatchEngine& engine_;
        std::unique_lock<std::mutex>& lock_;
        // Staged by this body, awaited by `isolated` after it.
        std::vector<std::shared_ptr<CommitOutcome>> outcomes_;
    };

    // Loads "watches.json", "added.json" and "finished.json" from `directory`; never fails. `faults`
    // reaches every read and save of the three files, so tests can make them fail. Delivery stamps wait
    // `deliveryFoldDelay` for a save to ride along with before they are saved on their own.
    WatchEngine(ForgeClients clients, std::filesystem::path directory, std::shared_ptr<Clock> clock,
                FileFaultHook faults = {},
                std::chrono::steady_clock::duration deliveryFoldDelay = std::chrono::milliseconds(5));
    ~WatchEngine();

    WatchEngine(const WatchEngine&) = delete;
    WatchEngine& operator=(const WatchEngine&) = delete;

    // Runs `body(Isolated&)` with the engine's lock held, then, with the lock released, waits until every
    // change the body could see or staged is saved (or failed), and throws the save error of a change the
    // body staged through `commitWatches`, `commitState`, `commitChange`, `commitEvents`, `commitAdded` or
    // `commitFinished`. The body must
    // not block or call back into the engine's public operations.
    template <class Body>
    auto isolated(Body&& body) -> std::invoke_result_t<Body, Isolated&> {
        std::unique_lock lock(mutex_);
        awaitEntry(lock);
        Isolated access(*this, lock);
        if constexpr (std::is_void_v<std::invoke_result_t<Body, Isolated&>>) {
            runBody(lock, access, [&] { std::forward<Body>(body)(access); });
            awaitSaved(lock, access, true);
        } else {
            auto result = runBody(lock, access, [&] { return std::forward<Body>(body)(access); });
            awaitSaved(lock, access, true);
            return result;
        }
    }

    // Runs `body(const StoreContent&)` on what is saved, with the lock held, when that is all the engine
    // holds and nothing is on its way: nothing staged or being saved, no body waiting for a save and no
    // delivery stamp pending. Returns what the body returns (true when it did what it was for), and false
    // without running it otherwise. Never waits beyond the lock, so a thread that must not block can try
    // it first and hand the work on when it declines; the body must be quick and must not block.
    template <class Body>
    bool whenSettled(Body&& body) {
        std::lock_guard lock(mutex_);
        if (!isSettled()) return false;
        return std::forward<Body>(body)(std::as_const(*state_.saved.store));
    }

    // Replaces the clients and forgets every cached viewer login.
    void setClients(ForgeClients clients);

    // Plain readers answer from what the last save wrote, without the engine's lock: a commit or a poll
    // pass holding it never delays them.
    std::vector<Watch> watches();
    // The saved watches as the shared records the engine keeps, each with its agents' form: copying the
    // list copies no watch, and the records never change.
    std::vector<SharedRecord<Watch>> watchRecords();
    // The saved watches with their ids and commands alone, everything else left empty: what running
    // commands needs, without copying every watch's pull request, comments and notes after each change.
    std::vector<Watch> watchCommands();
    // What the last successful save of "watches.json" wrote; it never changes.
    std::shared_ptr<const StoreContent> savedStore() const;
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
    // The page `events` would return when the call would change nothing, so no save is needed: no stamp is
    // pending, every matching event is delivered on disk and no change on its way touches it. It is read
    // from what is saved, so a save under way of other changes does not delay it. Nothing otherwise, or
    // when the engine's lock is taken at the moment, and nothing done: never waits.
    std::optional<EventsPage> eventsAtOnce(std::optional<std::int64_t> after,
                                           const std::optional<WatchIDs>& watchIDs);
    // Writes pending stamps, then filters; marks nothing.
    std::vector<WatchEvent> flushAndFilterEvents(std::optional<std::int64_t> after,
                                                 const std::optional<WatchIDs>& watchIDs);
    void markDelivered(const SequenceNumbers& seqs);
    void markUndelivered(const SequenceNumbers& seqs);
    std::vector<WatchEvent> undeliveredEvents(const WatchIDs& watchIDs);
    // The newest `limit` events of the watch, oldest first.
    std::vector<WatchEvent> recentEvents(const std::string& watchID, int limit);

  private:
    // The content of the three files as one save wrote them, or as it writes them. Shared and never changed,
    // so a save can write one while the next is staged.
    struct Files {
        std::shared_ptr<const StoreContent> store = std::make_shared<const StoreContent>();
        // In the order they were added.
        std::shared_ptr<const std::vector<AddedPullRequest>> added =
            std::make_shared<const std::vector<AddedPullRequest>>();
        // Newest `finishedAt` first.
        std::shared_ptr<const std::vector<FinishedPullRequest>> finished =
            std::make_shared<const std::vector<FinishedPullRequest>>();
    };

    enum class File { store, added, finished };

    struct State {
        ForgeClients clients;
        std::uint64_t clientsGeneration = 0;
        // "watches.json" with everything staged, saved or not; commits build on it, in place while nothing
        // else holds it (`storeShared`: a save or the saved state does, so it is copied before a change).
        std::shared_ptr<StoreContent> store = std::make_shared<StoreContent>();
        bool storeShared = false;
        // "added.json" and "finished.json" with everything staged, saved or not.
        std::shared_ptr<const std::vector<AddedPullRequest>> latestAdded =
            std::make_shared<const std::vector<AddedPullRequest>>();
        std::shared_ptr<const std::vector<FinishedPullRequest>> latestFinished =
            std::make_shared<const std::vector<FinishedPullRequest>>();
        // What the last successful save of each file wrote.
        Files saved;
        // The signed-in user per forge host, learned from forge calls; never persisted.
        std::map<ForgeHost, std::string> viewerLogins;
    };

    struct StagedCommit {
        std::uint64_t generation = 0;
        File file = File::store;
        std::vector<WatchChange> announcements;
        // Announced as `watchesChanged` after `announcements`. Kept as records, so the list is copied by the
        // writer without the lock rather than by the committer with it.
        std::optional<std::vector<SharedRecord<Watch>>> watchList;
        // Stamps taken for this commit; they go back to the pending deliveries when its save fails.
        DeliveryStamps takenStamps;
        std::shared_ptr<CommitOutcome> outcome;
    };

    // What one save writes: the files staged since the last one and the commits they contain.
    struct Batch {
        Files files;
        bool writes[3] = {false, false, false};
        std::vector<StagedCommit> commits;
    };

    void load();
    Watch updateWatch(const std::string& reference, const std::function<void(Watch&)>& change);
    // Saves the pending stamps; returns what is on disk afterwards.
    std::shared_ptr<const StoreContent> flushPendingDeliveries();
    void runFlusher(std::stop_token stop);
    void runWriter();

    // Under the lock.
    StoreContent& editableStore();
    void replaceStore(StoreContent content);
    std::shared_ptr<CommitOutcome> stage(
        File file, std::vector<WatchChange> announcements, DeliveryStamps takenStamps, bool reportsFailure,
        std::optional<std::vector<SharedRecord<Watch>>> watchList = std::nullopt);
    void foldPendingDeliveries();
    Batch takeBatch();
    // A change to send, or the records of a watch list to send as `watchesChanged`.
    using Announcement = std::variant<WatchChange, std::vector<SharedRecord<Watch>>>;

    // Returns the announcements of the saved commits, in order, for the writer to send after the lock.
    std::vector<Announcement> settle(Batch& batch, const std::exception_ptr (&errors)[3]);
    bool isSavedThrough(std::uint64_t generation) const;
    // The page of `eventsAtOnce` under the lock; nothing when the call needs a save.
    std::optional<EventsPage> pageWithoutSave(std::optional<std::int64_t> after,
                                              const std::optional<WatchIDs>& watchIDs) const;
    void publishSaved(std::shared_ptr<const StoreContent> store);
    bool isSettled() const;
    void awaitEntry(std::unique_lock<std::mutex>& lock);
    void awaitSaved(std::unique_lock<std::mutex>& lock, Isolated& access, bool report);
    // A replaced "watches.json" is kept in `replaced`, for the writer to let go once the committers are told.
    std::exception_ptr writeFile(File file, const Files& files, std::string& buffer,
                                 ReplacedFile& replaced) const;

    template <class Run>
    auto runBody(std::unique_lock<std::mutex>& lock, Isolated& access, Run&& run) -> decltype(run()) {
        try {
            return run();
        } catch (...) {
            // What the body staged before it failed is still saved and announced; wait for it all the same.
            awaitSaved(lock, access, false);
            throw;
        }
    }

    const std::shared_ptr<Clock> clock_;
    const JSONFileStore<WatchStoreState> store_;
    const JSONFileStore<std::vector<AddedPullRequest>> addedStore_;
    const JSONFileStore<std::vector<FinishedPullRequest>> finishedStore_;
    const FileFaultHook faults_;
    WatchChangeBroadcaster broadcaster_;
    PendingDeliveries pendingDeliveries_;
    // One entry per flush asked for by `recordDelivery`.
    Channel<bool> flushRequests_;
    const std::chrono::steady_clock::duration deliveryFoldDelay_;

    std::mutex mutex_;
    State state_;
    // A copy of `state_.saved.store` for the plain readers, under a lock of its own that is held only to
    // copy the pointer. Written under both locks.
    mutable std::mutex savedStoreMutex_;
    std::shared_ptr<const StoreContent> savedStore_;
    // Staged and not yet taken by the writer, in generation order.
    std::deque<StagedCommit> staged_;
    bool stagedFiles_[3] = {false, false, false};
    std::uint64_t generation_ = 0;
    // The first generation of the batch being written, while one is.
    std::optional<std::uint64_t> writingFrom_;
    // Every change staged up to this generation is saved or failed, its outcome set. Written by the writer
    // under the lock; committers wait on it without the lock.
    std::atomic<std::uint64_t> settledThrough_{0};
    // Stamps are waiting for a save of their own.
    bool stampsDue_ = false;
    // Bodies waiting in `beginWorking` for staged changes to be saved; new bodies wait until they got on.
    int drainers_ = 0;
    bool stopping_ = false;
    std::condition_variable writerWake_;
    std::condition_variable saved_;

    // Last, so they stop before the members they use go away.
    Task writer_;
    Task flusher_;
};

}  // namespace tarnwell
