#include "TarnwellCore/Watch/WatchEngine.h"

#include <algorithm>
#include <exception>

#include "TarnwellCore/Support/RandomHex.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Watch/FinishedList.h"
#include "TarnwellCore/Watch/WatchStoreLoading.h"

namespace tarnwell {

WatchEngine::WatchEngine(ForgeClients clients, std::filesystem::path directory, std::shared_ptr<Clock> clock,
                         FileFaultHook faults, std::chrono::steady_clock::duration deliveryFoldDelay)
    : clock_(std::move(clock)),
      store_(directory / "watches.json", faults),
      addedStore_(directory / "added.json", faults),
      finishedStore_(directory / "finished.json", faults),
      faults_(std::move(faults)),
      deliveryFoldDelay_(deliveryFoldDelay) {
    state_.clients = std::move(clients);
    load();
    writer_ = Task("watch-save", [this](std::stop_token) { runWriter(); });
    flusher_ = Task("watch-flush", [this](std::stop_token stop) { runFlusher(std::move(stop)); });
}

WatchEngine::~WatchEngine() {
    flusher_.requestStop();
    flusher_.join();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    writerWake_.notify_all();
    // The writer saves what is staged and the stamps still pending before it ends.
    writer_.join();
    broadcaster_.finish();
}

void WatchEngine::load() {
    // One reading of the clock for every step, so a quarantine name and the sequence floor agree.
    const Date now = clock_->now();

    // Left by a process that died mid-save; nothing else would ever remove them. This engine is the
    // files' only writer and has not saved yet.
    store_.removeLeftoverTemporaryFiles();
    addedStore_.removeLeftoverTemporaryFiles();
    finishedStore_.removeLeftoverTemporaryFiles();

    auto loaded = loadWatchStore(store_.path(), now, faults_);
    const bool pruned = prune(loaded.state, now);
    if (loaded.needsSave || pruned) {
        try {
            store_.save(loaded.state);
        } catch (const std::exception&) {
            // The next successful save writes the same state.
        }
    }
    // A record that cannot be encoded fails the saves that write it, as encoding the whole state would.
    state_.store = std::make_shared<StoreContent>(StoreContent::from(loaded.state, nullptr, true));
    state_.latestAdded = std::make_shared<const std::vector<AddedPullRequest>>(
        loadRecordList<AddedPullRequest>(addedStore_.path(), now, faults_));

    const auto loadedFinished =
        sortedFinished(loadRecordList<FinishedPullRequest>(finishedStore_.path(), now, faults_));
    auto finished = prunedFinished(loadedFinished, now);
    if (finished.size() != loadedFinished.size()) {
        try {
            finishedStore_.save(finished);
        } catch (const std::exception&) {
            // Aged out again at the next pass that saves the list.
        }
    }
    state_.latestFinished = std::make_shared<const std::vector<FinishedPullRequest>>(std::move(finished));
    state_.saved = {.store = state_.store, .added = state_.latestAdded, .finished = state_.latestFinished};
    state_.storeShared = true;
    publishSaved(state_.saved.store);
}

void WatchEngine::publishSaved(std::shared_ptr<const StoreContent> store) {
    std::lock_guard lock(savedStoreMutex_);
    savedStore_ = std::move(store);
}

std::shared_ptr<const StoreContent> WatchEngine::savedStore() const {
    std::lock_guard lock(savedStoreMutex_);
    return savedStore_;
}

// --- Group commit ----------------------------------------------------------------------------------------

std::shared_ptr<WatchEngine::CommitOutcome> WatchEngine::stage(
    File file, std::vector<WatchChange> announcements, DeliveryStamps takenStamps, bool reportsFailure,
    std::optional<std::vector<SharedRecord<Watch>>> watchList) {
    auto outcome = std::make_shared<CommitOutcome>();
    outcome->reportsFailure = reportsFailure;
    staged_.push_back(StagedCommit{++generation_, file, std::move(announcements), std::move(watchList),
                                   std::move(takenStamps), outcome});
    stagedFiles_[static_cast<int>(file)] = true;
    writerWake_.notify_one();
    return outcome;
}

StoreContent& WatchEngine::editableStore() {
    // A save or the saved state still reads this one: it stays as it is, and changes go to a copy, which
    // shares every record.
    if (state_.storeShared) {
        state_.store = std::make_shared<StoreContent>(*state_.store);
        state_.storeShared = false;
    }
    return *state_.store;
}

void WatchEngine::replaceStore(StoreContent content) {
    state_.store = std::make_shared<StoreContent>(std::move(content));
    state_.storeShared = false;
}

// Stamps recorded since the last save ride along with this one, when they change anything. Only the
// stamped events are encoded again.
void WatchEngine::foldPendingDeliveries() {
    auto stamps = pendingDeliveries_.takeAll();
    if (stamps.empty()) return;
    std::vector<std::pair<std::size_t, SharedRecord<WatchEvent>>> stamped;
    try {
        const StoreContent& store = *state_.store;
        for (const auto& [seq, at] : stamps) {
            const auto index = store.indexOf(seq);
            if (!index || store.events[*index]->value.deliveredAt) continue;
            WatchEvent event = store.events[*index]->value;
            event.deliveredAt = at;
            stamped.emplace_back(*index, encodeRecord(std::move(event)));
        }
    } catch (const std::exception&) {
        // Kept for the next query, which reports nothing either; the deliveries are not lost.
        pendingDeliveries_.restore(stamps);
        return;
    }
    if (stamped.empty()) return;
    StoreContent& store = editableStore();
    for (auto& [index, record] : stamped) store.events[index] = std::move(record);
    stage(File::store, {WatchChange::DeliveriesChanged{}}, std::move(stamps), false);
}

WatchEngine::Batch WatchEngine::takeBatch() {
    Batch batch;
    batch.files = {.store = state_.store, .added = state_.latestAdded, .finished = state_.latestFinished};
    state_.storeShared = true;
    for (int file = 0; file < 3; ++file) batch.writes[file] = std::exchange(stagedFiles_[file], false);
    batch.commits.assign(std::make_move_iterator(staged_.begin()), std::make_move_iterator(staged_.end()));
    staged_.clear();
    return batch;
}

std::exception_ptr WatchEngine::writeFile(File file, const Files& files, std::string& buffer,
                                          ReplacedFile& replaced) const {
    try {
        switch (file) {
            case File::store:
                files.store->encode(buffer);
                replaced = store_.saveEncodedKeepingReplaced(buffer);
                break;
            case File::added:
                addedStore_.save(*files.added);
                break;
            case File::finished:
                finishedStore_.save(*files.finished);
                break;
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::vector<WatchEngine::Announcement> WatchEngine::settle(Batch& batch,
                                                           const std::exception_ptr (&errors)[3]) {
    const auto fail = [this](StagedCommit& commit, const std::exception_ptr& error) {
        pendingDeliveries_.restore(commit.takenStamps);
        commit.outcome->error = error;
        commit.outcome->settled = true;
    };
    for (int index = 0; index < 3; ++index) {
        if (!batch.writes[index]) continue;
        const auto file = static_cast<File>(index);
        if (!errors[index]) {
            switch (file) {
                case File::store:
                    state_.saved.store = batch.files.store;
                    publishSaved(state_.saved.store);
                    break;
                case File::added:
                    state_.saved.added = batch.files.added;
                    break;
                case File::finished:
                    state_.saved.finished = batch.files.finished;
                    break;
            }
            continue;
        }
        // Back to what the file holds. Changes staged since were built on the failed ones, so they fail too.
        switch (file) {
            case File::store:
                state_.store = std::make_shared<StoreContent>(*state_.saved.store);
                state_.storeShared = false;
                break;
            case File::added:
                state_.latestAdded = state_.saved.added;
                break;
            case File::finished:
                state_.latestFinished = state_.saved.finished;
                break;
        }
        stagedFiles_[index] = false;
        for (auto& commit : staged_) {
            if (commit.file == file) fail(commit, errors[index]);
        }
        std::erase_if(staged_, [&](const StagedCommit& commit) { return commit.file == file; });
    }
    // Announced in the order they were staged, each after its own file was saved.
    std::vector<Announcement> announcements;
    for (auto& commit : batch.commits) {
        if (const auto& error = errors[static_cast<int>(commit.file)]) {
            fail(commit, error);
            continue;
        }
        for (auto& change : commit.announcements) announcements.emplace_back(std::move(change));
        if (commit.watchList) announcements.emplace_back(std::move(*commit.watchList));
        commit.outcome->settled = true;
    }
    return announcements;
}

void WatchEngine::runWriter() {
    // Kept between saves, so a save of a large log writes into memory that is already there. Sized for the
    // loaded store with room to grow, and written once now: the first touch of each page of a new block
    // costs a fault, which would otherwise fall on the callers of the first save.
    std::string buffer;
    const std::size_t expected = savedStore()->encodedSizeHint();
    buffer.resize(expected + expected / 4);
    buffer.clear();
    std::unique_lock lock(mutex_);
    for (;;) {
        writerWake_.wait(lock, [this] { return !staged_.empty() || stampsDue_ || stopping_; });
        const bool last = stopping_;
        stampsDue_ = false;
        foldPendingDeliveries();
        if (staged_.empty()) {
            if (last) return;
            continue;
        }
        Batch batch = takeBatch();
        writingFrom_ = batch.commits.front().generation;
        lock.unlock();
        // Files in the order a poll pass changes them.
        std::exception_ptr errors[3];
        ReplacedFile replaced;
        for (int file = 0; file < 3; ++file) {
            if (batch.writes[file])
                errors[file] = writeFile(static_cast<File>(file), batch.files, buffer, replaced);
        }
        lock.lock();
        auto announcements = settle(batch, errors);
        // Sent without the lock: each subscriber gets its own copy, and a watch list is as long as the
        // store. Only this thread sends, so the order holds; the committers are told they are done only
        // afterwards, so their changes have been announced when they return.
        lock.unlock();
        for (auto& announcement : announcements) {
            if (auto* change = std::get_if<WatchChange>(&announcement)) {
                broadcaster_.send(*change);
                continue;
            }
            // Made from the records by the first subscriber that reads it, not here: the caller of the
            // change is told it is done only after this loop.
            auto& records = std::get<std::vector<SharedRecord<Watch>>>(announcement);
            broadcaster_.send(
                WatchChange{WatchChange::WatchesChanged{WatchList::deferred([records = std::move(records)] {
                    std::vector<Watch> watches;
                    watches.reserve(records.size());
                    for (const auto& record : records) watches.push_back(record->value);
                    return watches;
                })}});
        }
        announcements.clear();
        lock.lock();
        writingFrom_.reset();
        // Whatever was staged before the first commit still waiting is saved or failed now.
        settledThrough_.store(staged_.empty() ? generation_ : staged_.front().generation - 1,
                              std::memory_order_release);
        settledThrough_.notify_all();
        saved_.notify_all();
        // At shutdown nothing new is staged: one last save of everything, failed or not, and done.
        if (last) return;
        // The replaced file goes once the committers are on their way, not before they are told.
        if (!replaced.path().empty()) {
            lock.unlock();
            replaced.release();
            lock.lock();
        }
    }
}

bool WatchEngine::isSavedThrough(std::uint64_t generation) const {
    if (!staged_.empty() && staged_.front().generation <= generation) return false;
    return !writingFrom_ || *writingFrom_ > generation;
}

bool WatchEngine::isSettled() const {
    return staged_.empty() && !writingFrom_ && drainers_ == 0 && !stopping_ &&
           settledThrough_.load(std::memory_order_acquire) == generation_ && pendingDeliveries_.isEmpty();
}

void WatchEngine::awaitEntry(std::unique_lock<std::mutex>& lock) {
    saved_.wait(lock, [this] { return drainers_ == 0; });
}

void WatchEngine::awaitSaved(std::unique_lock<std::mutex>& lock, Isolated& access, bool report) {
    // Everything staged so far, as the body may have read it: nothing is handed out before it is on disk.
    const std::uint64_t observed = generation_;
    // Waited for without the lock: when a save ends, all its committers wake at once, and taking the lock
    // one after another just to leave would queue them behind each other.
    lock.unlock();
    for (auto settled = settledThrough_.load(std::memory_order_acquire); settled < observed;
         settled = settledThrough_.load(std::memory_order_acquire)) {
        settledThrough_.wait(settled, std::memory_order_acquire);
    }
    // The writer set the outcomes before it published the generation.
    if (!report) return;
    for (const auto& outcome : access.outcomes_) {
        if (outcome->error && outcome->reportsFailure) std::rethrow_exception(outcome->error);
    }
}

// --- Isolated access -------------------------------------------------------------------------------------

WatchStoreState WatchEngine::Isolated::state() const {
    return store().state();
}

std::vector<Watch> WatchEngine::Isolated::watches() const {
    return store().watchList();
}

const std::vector<SharedRecord<Watch>>& WatchEngine::Isolated::watchRecords() const {
    return store().watches;
}

std::int64_t WatchEngine::Isolated::lastSeq() const {
    return store().lastSeq;
}

const std::set<std::string>& WatchEngine::Isolated::unseededWatchIDs() const {
    return store().unseededWatchIDs;
}

const std::vector<AddedPullRequest>& WatchEngine::Isolated::added() const {
    return *engine_.state_.latestAdded;
}

const std::vector<FinishedPullRequest>& WatchEngine::Isolated::finished() const {
    return *engine_.state_.latestFinished;
}

Date WatchEngine::Isolated::now() const {
    return engine_.clock_->now();
}

PendingDeliveries& WatchEngine::Isolated::pendingDeliveries() const {
    return engine_.pendingDeliveries_;
}

WatchEngine::ClientSnapshot WatchEngine::Isolated::clients() const {
    return ClientSnapshot{engine_.state_.clients, engine_.state_.clientsGeneration};
}

std::optional<std::string> WatchEngine::Isolated::viewerLogin(const ForgeHost& host) const {
    const auto found = engine_.state_.viewerLogins.find(host);
    if (found == engine_.state_.viewerLogins.end()) return std::nullopt;
    return found->second;
}

std::map<ForgeHost, std::string> WatchEngine::Isolated::viewerLogins() const {
    return engine_.state_.viewerLogins;
}

void WatchEngine::Isolated::rememberViewerLogin(const ForgeHost& host, std::string login,
                                                std::uint64_t generation) {
    if (generation != engine_.state_.clientsGeneration) return;
    engine_.state_.viewerLogins.insert_or_assign(host, std::move(login));
}

std::optional<Watch> WatchEngine::Isolated::findWatch(std::string_view reference) const {
    const std::string trimmedReference = text::trimmed(reference);
    if (trimmedReference.empty()) return std::nullopt;
    const auto& watches = store().watches;
    for (const auto& record : watches) {
        if (record->value.id == trimmedReference) return record->value;
    }
    const auto key = PRKey::fromText(trimmedReference);
    if (!key) return std::nullopt;
    const Watch* latest = nullptr;
    for (const auto& record : watches) {
        const Watch& watch = record->value;
        if (!watch.key.matches(*key)) continue;
        if (watch.state == WatchState::active) return watch;
        latest = &watch;
    }
    if (latest == nullptr) return std::nullopt;
    return *latest;
}

std::optional<Watch> WatchEngine::Isolated::activeWatch(const PRKey& key) const {
    for (const auto& record : store().watches) {
        if (record->value.state == WatchState::active && record->value.key.matches(key)) return record->value;
    }
    return std::nullopt;
}

bool WatchEngine::Isolated::isAdded(const PRKey& key) const {
    return std::any_of(added().begin(), added().end(),
                       [&](const auto& record) { return record.key.matches(key); });
}

std::string WatchEngine::Isolated::newWatchID() const {
    const auto& content = store();
    for (;;) {
        std::string id = "w_" + randomLowercaseHex(10);
        // An id still named by an event of a removed watch would mix the two watches' histories.
        const bool taken = std::any_of(content.watches.begin(), content.watches.end(),
                                       [&](const auto& w) { return w->value.id == id; }) ||
                           std::any_of(content.events.begin(), content.events.end(),
                                       [&](const auto& e) { return e->value.watchID == id; });
        if (!taken) return id;
    }
}

WorkingState WatchEngine::Isolated::beginWorking(WorkingScope scope) {
    // What the copy holds may be pushed to agents before this body ends, so it must all be on disk. New
    // bodies wait meanwhile, so that staged changes cannot keep this one waiting.
    ++engine_.drainers_;
    const std::uint64_t observed = engine_.generation_;
    engine_.saved_.wait(lock_, [&] { return engine_.isSavedThrough(observed); });
    --engine_.drainers_;
    engine_.saved_.notify_all();
    WorkingState working;
    if (scope == WorkingScope::everything) {
        working.state = state();
    } else {
        // The log alone: a query of events must not cost the number of watches.
        const auto& content = store();
        working.state.events.reserve(content.events.size());
        for (const auto& record : content.events) working.state.events.push_back(record->value);
        working.state.lastSeq = content.lastSeq;
    }
    working.takenStamps = engine_.pendingDeliveries_.takeAll();
    working.changed = applyStamps(working.takenStamps, working);
    return working;
}

void WatchEngine::Isolated::commit(WorkingState& working) {
    if (!working.changed) return;
    // Only events can differ, and only in a few of them: they get new records, the rest keep theirs. Both
    // logs ascend, so one walk pairs every event with the stored one of its number.
    const auto& stored = store().events;
    std::vector<SharedRecord<WatchEvent>> events;
    try {
        events.reserve(working.state.events.size());
        std::size_t next = 0;
        for (const auto& event : working.state.events) {
            while (next < stored.size() && stored[next]->value.seq < event.seq) ++next;
            if (next < stored.size() && stored[next]->value == event) {
                events.push_back(stored[next]);
            } else {
                events.push_back(encodeRecord(event));
            }
        }
    } catch (const std::exception&) {
        // As a failed save: the deliveries wait for the next query or flush.
        engine_.pendingDeliveries_.restore(working.takenStamps);
        return;
    }
    engine_.editableStore().events = std::move(events);
    outcomes_.push_back(
        engine_.stage(File::store, {WatchChange::DeliveriesChanged{}}, working.takenStamps, false));
}

void WatchEngine::Isolated::commitWatches(WatchStoreState next) {
    auto watches = next.watches;
    commitState(std::move(next), {WatchChange::WatchesChanged{std::move(watches)}});
}

void WatchEngine::Isolated::commitState(WatchStoreState next, std::vector<WatchChange> announcements) {
    // Agents ask for events after the last number they saw; a number handed out twice would hide events.
    next.lastSeq = std::max(next.lastSeq, lastSeq());
    engine_.replaceStore(StoreContent::from(next, &store()));
    outcomes_.push_back(engine_.stage(File::store, std::move(announcements), {}, true));
}

bool WatchEngine::Isolated::commitChange(const StoreChange& change, std::vector<WatchChange> announcements,
                                         WatchListNotice notice) {
    const auto watchesBefore = store().watches;
    // Applied to the engine's own copy: `apply` encodes first, so a failure leaves it as it was.
    const bool changed = engine_.editableStore().apply(change);
    if (!changed && notice != WatchListNotice::always) return false;
    const auto& watches = store().watches;
    std::optional<std::vector<SharedRecord<Watch>>> watchList;
    if (notice == WatchListNotice::always ||
        (notice == WatchListNotice::whenChanged && watches != watchesBefore)) {
        watchList = watches;
    }
    outcomes_.push_back(engine_.stage(File::store, std::move(announcements), {}, true, std::move(watchList)));
    return true;
}

std::vector<WatchEvent> WatchEngine::Isolated::commitEvents(std::vector<WatchEvent> events) {
    std::int64_t seq = lastSeq();
    for (auto& event : events) event.seq = ++seq;
    std::vector<WatchChange> announcements;
    announcements.reserve(events.size());
    for (const auto& event : events) announcements.emplace_back(WatchChange::Event{event});
    StoreChange change{.appendedEvents = std::move(events), .retentionAt = now()};
    commitChange(change, std::move(announcements), WatchListNotice::whenChanged);
    return std::move(change.appendedEvents);
}

void WatchEngine::Isolated::commitAdded(std::vector<AddedPullRequest> next) {
    auto added = std::make_shared<const std::vector<AddedPullRequest>>(std::move(next));
    engine_.state_.latestAdded = added;
    outcomes_.push_back(engine_.stage(File::added, {WatchChange::AddedChanged{*added}}, {}, true));
}

void WatchEngine::Isolated::commitFinished(std::vector<FinishedPullRequest> next) {
    auto finished = std::make_shared<const std::vector<FinishedPullRequest>>(std::move(next));
    engine_.state_.latestFinished = finished;
    outcomes_.push_back(engine_.stage(File::finished, {WatchChange::FinishedChanged{*finished}}, {}, true));
}

// --- Plain accessors -------------------------------------------------------------------------------------

void WatchEngine::setClients(ForgeClients clients) {
    std::lock_guard lock(mutex_);
    state_.clients = std::move(clients);
    ++state_.clientsGeneration;
    state_.viewerLogins.clear();
}

// Plain readers see what is on disk, never a change still on its way there. The saved content never
// changes: held, it is read with no lock at all.
std::vector<Watch> WatchEngine::watches() {
    return savedStore()->watchList();
}

std::vector<SharedRecord<Watch>> WatchEngine::watchRecords() {
    return savedStore()->watches;
}

std::vector<Watch> WatchEngine::watchCommands() {
    const auto saved = savedStore();
    std::vector<Watch> watches(saved->watches.size());
    for (std::size_t index = 0; index < watches.size(); ++index) {
        watches[index].id = saved->watches[index]->value.id;
        watches[index].commands = saved->watches[index]->value.commands;
    }
    return watches;
}

std::vector<AddedPullRequest> WatchEngine::added() {
    std::lock_guard lock(mutex_);
    return *state_.saved.added;
}

std::vector<FinishedPullRequest> WatchEngine::finished() {
    std::lock_guard lock(mutex_);
    return *state_.saved.finished;
}

bool WatchEngine::isAdded(const PRKey& key) {
    std::lock_guard lock(mutex_);
    const auto& added = *state_.saved.added;
    return std::any_of(added.begin(), added.end(),
                       [&](const auto& record) { return record.key.matches(key); });
}

std::optional<Watch> WatchEngine::activeWatch(const PRKey& key) {
    const auto saved = savedStore();
    for (const auto& record : saved->watches) {
        if (record->value.state == WatchState::active && record->value.key.matches(key)) return record->value;
    }
    return std::nullopt;
}

std::int64_t WatchEngine::lastSeq() {
    return savedStore()->lastSeq;
}

std::shared_ptr<Channel<WatchChange>> WatchEngine::changes() {
    return broadcaster_.subscribe();
}

// --- Retention -------------------------------------------------------------------------------------------

bool WatchEngine::prune(WatchStoreState& state, Date now) {
    WatchIDs expired;
    for (const auto& watch : state.watches) {
        if (hasExpired(watch, now)) expired.insert(watch.id);
    }
    if (expired.empty() && state.events.size() <= maxStoredEvents) return false;
    removeWatches(expired, state);
    if (state.events.size() > maxStoredEvents) {
        state.events.erase(state.events.begin(),
                           state.events.end() - static_cast<std::ptrdiff_t>(maxStoredEvents));
    }
    return true;
}

void WatchEngine::removeWatches(const WatchIDs& ids, WatchStoreState& state) {
    if (ids.empty()) return;
    std::erase_if(state.watches, [&](const Watch& watch) { return ids.contains(watch.id); });
    std::erase_if(state.events, [&](const WatchEvent& event) { return ids.contains(event.watchID); });
    for (const auto& id : ids) state.unseededWatchIDs.erase(id);
}

// --- Delivery flushes ------------------------------------------------------------------------------------

// Stamps first wait a moment for a save they can ride along with; only then do they get one of their own.
void WatchEngine::runFlusher(std::stop_token stop) {
    while (flushRequests_.pop(stop)) {
        if (deliveryFoldDelay_ > std::chrono::steady_clock::duration::zero()) {
            SystemClock::shared()->sleepFor(deliveryFoldDelay_, stop);
        }
        {
            std::lock_guard lock(mutex_);
            stampsDue_ = true;
        }
        writerWake_.notify_one();
    }
}

}  // namespace tarnwell
