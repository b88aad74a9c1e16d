#include "TarnwellCore/Watch/WatchEngine.h"

#include <algorithm>
#include <exception>

#include "TarnwellCore/Support/RandomHex.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Watch/FinishedList.h"
#include "TarnwellCore/Watch/WatchStoreLoading.h"

namespace tarnwell {
namespace {

constexpr double endedWatchRetention = 604800;
constexpr std::size_t maxEvents = 1000;

}  // namespace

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
    state_.latest.store = std::make_shared<const WatchStoreState>(std::move(loaded.state));
    state_.latest.added = std::make_shared<const std::vector<AddedPullRequest>>(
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
    state_.latest.finished = std::make_shared<const std::vector<FinishedPullRequest>>(std::move(finished));
    state_.saved = state_.latest;
}

// --- Group commit ----------------------------------------------------------------------------------------

std::shared_ptr<WatchEngine::CommitOutcome> WatchEngine::stage(File file, std::vector<WatchChange> announcements,
                                                               DeliveryStamps takenStamps, bool reportsFailure) {
    auto outcome = std::make_shared<CommitOutcome>();
    outcome->reportsFailure = reportsFailure;
    staged_.push_back(StagedCommit{++generation_, file, std::move(announcements), std::move(takenStamps), outcome});
    stagedFiles_[static_cast<int>(file)] = true;
    writerWake_.notify_one();
    return outcome;
}

// Stamps recorded since the last save ride along with this one, when they change anything.
void WatchEngine::foldPendingDeliveries() {
    auto stamps = pendingDeliveries_.takeAll();
    if (stamps.empty()) return;
    WorkingState working{.state = *state_.latest.store, .takenStamps = std::move(stamps)};
    if (!applyStamps(working.takenStamps, working)) return;
    state_.latest.store = std::make_shared<const WatchStoreState>(std::move(working.state));
    stage(File::store, {WatchChange::DeliveriesChanged{}}, std::move(working.takenStamps), false);
}

WatchEngine::Batch WatchEngine::takeBatch() {
    Batch batch;
    batch.files = state_.latest;
    for (int file = 0; file < 3; ++file) batch.writes[file] = std::exchange(stagedFiles_[file], false);
    batch.commits.assign(std::make_move_iterator(staged_.begin()), std::make_move_iterator(staged_.end()));
    staged_.clear();
    return batch;
}

std::exception_ptr WatchEngine::writeFile(File file, const Files& files) const {
    try {
        switch (file) {
            case File::store: store_.save(*files.store); break;
            case File::added: addedStore_.save(*files.added); break;
            case File::finished: finishedStore_.save(*files.finished); break;
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void WatchEngine::settle(Batch& batch, const std::exception_ptr (&errors)[3]) {
    Files* const sides[] = {&state_.latest, &state_.saved};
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
                case File::store: state_.saved.store = batch.files.store; break;
                case File::added: state_.saved.added = batch.files.added; break;
                case File::finished: state_.saved.finished = batch.files.finished; break;
            }
            continue;
        }
        // Back to what the file holds. Changes staged since were built on the failed ones, so they fail too.
        switch (file) {
            case File::store: sides[0]->store = sides[1]->store; break;
            case File::added: sides[0]->added = sides[1]->added; break;
            case File::finished: sides[0]->finished = sides[1]->finished; break;
        }
        stagedFiles_[index] = false;
        for (auto& commit : staged_) {
            if (commit.file == file) fail(commit, errors[index]);
        }
        std::erase_if(staged_, [&](const StagedCommit& commit) { return commit.file == file; });
    }
    // Announced in the order they were staged, each after its own file was saved.
    for (auto& commit : batch.commits) {
        if (const auto& error = errors[static_cast<int>(commit.file)]) {
            fail(commit, error);
            continue;
        }
        for (const auto& change : commit.announcements) broadcaster_.send(change);
        commit.outcome->settled = true;
    }
}

void WatchEngine::runWriter() {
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
        for (int file = 0; file < 3; ++file) {
            if (batch.writes[file]) errors[file] = writeFile(static_cast<File>(file), batch.files);
        }
        lock.lock();
        settle(batch, errors);
        writingFrom_.reset();
        saved_.notify_all();
        // At shutdown nothing new is staged: one last save of everything, failed or not, and done.
        if (last) return;
    }
}

bool WatchEngine::isSavedThrough(std::uint64_t generation) const {
    if (!staged_.empty() && staged_.front().generation <= generation) return false;
    return !writingFrom_ || *writingFrom_ > generation;
}

void WatchEngine::awaitEntry(std::unique_lock<std::mutex>& lock) {
    saved_.wait(lock, [this] { return drainers_ == 0; });
}

void WatchEngine::awaitSaved(std::unique_lock<std::mutex>& lock, Isolated& access, bool report) {
    // Everything staged so far, as the body may have read it: nothing is handed out before it is on disk.
    const std::uint64_t observed = generation_;
    saved_.wait(lock, [&] { return isSavedThrough(observed); });
    if (!report) return;
    for (const auto& outcome : access.outcomes_) {
        if (outcome->error && outcome->reportsFailure) std::rethrow_exception(outcome->error);
    }
}

// --- Isolated access -------------------------------------------------------------------------------------

const WatchStoreState& WatchEngine::Isolated::state() const {
    return *engine_.state_.latest.store;
}

const std::vector<AddedPullRequest>& WatchEngine::Isolated::added() const {
    return *engine_.state_.latest.added;
}

const std::vector<FinishedPullRequest>& WatchEngine::Isolated::finished() const {
    return *engine_.state_.latest.finished;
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

void WatchEngine::Isolated::rememberViewerLogin(const ForgeHost& host, std::string login,
                                                std::uint64_t generation) {
    if (generation != engine_.state_.clientsGeneration) return;
    engine_.state_.viewerLogins.insert_or_assign(host, std::move(login));
}

std::optional<Watch> WatchEngine::Isolated::findWatch(std::string_view reference) const {
    const std::string trimmedReference = text::trimmed(reference);
    if (trimmedReference.empty()) return std::nullopt;
    const auto& watches = state().watches;
    for (const auto& watch : watches) {
        if (watch.id == trimmedReference) return watch;
    }
    const auto key = PRKey::fromText(trimmedReference);
    if (!key) return std::nullopt;
    const Watch* latest = nullptr;
    for (const auto& watch : watches) {
        if (!watch.key.matches(*key)) continue;
        if (watch.state == WatchState::active) return watch;
        latest = &watch;
    }
    if (latest == nullptr) return std::nullopt;
    return *latest;
}

std::optional<Watch> WatchEngine::Isolated::activeWatch(const PRKey& key) const {
    for (const auto& watch : state().watches) {
        if (watch.state == WatchState::active && watch.key.matches(key)) return watch;
    }
    return std::nullopt;
}

bool WatchEngine::Isolated::isAdded(const PRKey& key) const {
    return std::any_of(added().begin(), added().end(),
                       [&](const auto& record) { return record.key.matches(key); });
}

std::string WatchEngine::Isolated::newWatchID() const {
    const auto& store = state();
    for (;;) {
        std::string id = "w_" + randomLowercaseHex(10);
        // An id still named by an event of a removed watch would mix the two watches' histories.
        const bool taken = std::any_of(store.watches.begin(), store.watches.end(),
                                       [&](const auto& w) { return w.id == id; }) ||
                           std::any_of(store.events.begin(), store.events.end(),
                                       [&](const auto& e) { return e.watchID == id; });
        if (!taken) return id;
    }
}

WorkingState WatchEngine::Isolated::beginWorking() {
    // What the copy holds may be pushed to agents before this body ends, so it must all be on disk. New
    // bodies wait meanwhile, so that staged changes cannot keep this one waiting.
    ++engine_.drainers_;
    const std::uint64_t observed = engine_.generation_;
    engine_.saved_.wait(lock_, [&] { return engine_.isSavedThrough(observed); });
    --engine_.drainers_;
    engine_.saved_.notify_all();
    WorkingState working{.state = state(), .takenStamps = engine_.pendingDeliveries_.takeAll()};
    working.changed = applyStamps(working.takenStamps, working);
    return working;
}

void WatchEngine::Isolated::commit(WorkingState& working) {
    if (!working.changed) return;
    engine_.state_.latest.store = std::make_shared<const WatchStoreState>(working.state);
    outcomes_.push_back(engine_.stage(File::store, {WatchChange::DeliveriesChanged{}}, working.takenStamps, false));
}

void WatchEngine::Isolated::commitWatches(WatchStoreState next) {
    auto watches = next.watches;
    commitState(std::move(next), {WatchChange::WatchesChanged{std::move(watches)}});
}

void WatchEngine::Isolated::commitState(WatchStoreState next, std::vector<WatchChange> announcements) {
    // Agents ask for events after the last number they saw; a number handed out twice would hide events.
    next.lastSeq = std::max(next.lastSeq, state().lastSeq);
    engine_.state_.latest.store = std::make_shared<const WatchStoreState>(std::move(next));
    outcomes_.push_back(engine_.stage(File::store, std::move(announcements), {}, true));
}

void WatchEngine::Isolated::commitAdded(std::vector<AddedPullRequest> next) {
    auto added = std::make_shared<const std::vector<AddedPullRequest>>(std::move(next));
    engine_.state_.latest.added = added;
    outcomes_.push_back(engine_.stage(File::added, {WatchChange::AddedChanged{*added}}, {}, true));
}

void WatchEngine::Isolated::commitFinished(std::vector<FinishedPullRequest> next) {
    auto finished = std::make_shared<const std::vector<FinishedPullRequest>>(std::move(next));
    engine_.state_.latest.finished = finished;
    outcomes_.push_back(engine_.stage(File::finished, {WatchChange::FinishedChanged{*finished}}, {}, true));
}

// --- Plain accessors -------------------------------------------------------------------------------------

void WatchEngine::setClients(ForgeClients clients) {
    std::lock_guard lock(mutex_);
    state_.clients = std::move(clients);
    ++state_.clientsGeneration;
    state_.viewerLogins.clear();
}

// Plain readers see what is on disk, never a change still on its way there.
std::vector<Watch> WatchEngine::watches() {
    std::lock_guard lock(mutex_);
    return state_.saved.store->watches;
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
    return std::any_of(added.begin(), added.end(), [&](const auto& record) { return record.key.matches(key); });
}

std::optional<Watch> WatchEngine::activeWatch(const PRKey& key) {
    std::lock_guard lock(mutex_);
    for (const auto& watch : state_.saved.store->watches) {
        if (watch.state == WatchState::active && watch.key.matches(key)) return watch;
    }
    return std::nullopt;
}

std::int64_t WatchEngine::lastSeq() {
    std::lock_guard lock(mutex_);
    return state_.saved.store->lastSeq;
}

std::shared_ptr<Channel<WatchChange>> WatchEngine::changes() {
    return broadcaster_.subscribe();
}

// --- Retention -------------------------------------------------------------------------------------------

bool WatchEngine::prune(WatchStoreState& state, Date now) {
    WatchIDs expired;
    for (const auto& watch : state.watches) {
        if (watch.state == WatchState::active || !watch.endedAt) continue;
        if (now.secondsSince(*watch.endedAt) > endedWatchRetention) expired.insert(watch.id);
    }
    if (expired.empty() && state.events.size() <= maxEvents) return false;
    removeWatches(expired, state);
    if (state.events.size() > maxEvents) {
        state.events.erase(state.events.begin(), state.events.end() - static_cast<std::ptrdiff_t>(maxEvents));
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
