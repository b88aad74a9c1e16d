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
                         FileFaultHook faults)
    : clock_(std::move(clock)),
      store_(directory / "watches.json", faults),
      addedStore_(directory / "added.json", faults),
      finishedStore_(directory / "finished.json", faults),
      faults_(std::move(faults)) {
    state_.clients = std::move(clients);
    load();
    flusher_ = Task("watch-flush", [this](std::stop_token stop) { runFlusher(std::move(stop)); });
}

WatchEngine::~WatchEngine() {
    flusher_.requestStop();
    flusher_.join();
    broadcaster_.finish();
}

void WatchEngine::load() {
    // One reading of the clock for every step, so a quarantine name and the sequence floor agree.
    const Date now = clock_->now();

    auto loaded = loadWatchStore(store_.path(), now, faults_);
    const bool pruned = prune(loaded.state, now);
    if (loaded.needsSave || pruned) {
        try {
            store_.save(loaded.state);
        } catch (const std::exception&) {
            // The next successful save writes the same state.
        }
    }
    state_.store = std::move(loaded.state);

    state_.added = loadRecordList<AddedPullRequest>(addedStore_.path(), now, faults_);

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
    state_.finished = std::move(finished);
}

// --- Isolated access -------------------------------------------------------------------------------------

const WatchStoreState& WatchEngine::Isolated::state() const {
    return engine_.state_.store;
}

const std::vector<AddedPullRequest>& WatchEngine::Isolated::added() const {
    return engine_.state_.added;
}

const std::vector<FinishedPullRequest>& WatchEngine::Isolated::finished() const {
    return engine_.state_.finished;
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
    const auto& watches = engine_.state_.store.watches;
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
    for (const auto& watch : engine_.state_.store.watches) {
        if (watch.state == WatchState::active && watch.key.matches(key)) return watch;
    }
    return std::nullopt;
}

bool WatchEngine::Isolated::isAdded(const PRKey& key) const {
    return std::any_of(engine_.state_.added.begin(), engine_.state_.added.end(),
                       [&](const auto& record) { return record.key.matches(key); });
}

std::string WatchEngine::Isolated::newWatchID() const {
    const auto& store = engine_.state_.store;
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
    WorkingState working{.state = engine_.state_.store, .takenStamps = engine_.pendingDeliveries_.takeAll()};
    working.changed = applyStamps(working.takenStamps, working);
    return working;
}

void WatchEngine::Isolated::commit(WorkingState& working) {
    if (!working.changed) return;
    try {
        engine_.store_.save(working.state);
    } catch (const std::exception&) {
        // The deliveries must not be lost: the next query or flush applies them again.
        engine_.pendingDeliveries_.restore(working.takenStamps);
        return;
    }
    engine_.state_.store = working.state;
    announce(WatchChange::DeliveriesChanged{});
}

void WatchEngine::Isolated::commitWatches(WatchStoreState next) {
    auto watches = next.watches;
    commitState(std::move(next), {WatchChange::WatchesChanged{std::move(watches)}});
}

void WatchEngine::Isolated::commitState(WatchStoreState next, const std::vector<WatchChange>& announcements) {
    // Agents ask for events after the last number they saw; a number handed out twice would hide events.
    next.lastSeq = std::max(next.lastSeq, engine_.state_.store.lastSeq);
    engine_.store_.save(next);
    engine_.state_.store = std::move(next);
    for (const auto& change : announcements) announce(change);
}

void WatchEngine::Isolated::commitAdded(std::vector<AddedPullRequest> next) {
    engine_.addedStore_.save(next);
    engine_.state_.added = std::move(next);
    announce(WatchChange::AddedChanged{engine_.state_.added});
}

void WatchEngine::Isolated::commitFinished(std::vector<FinishedPullRequest> next) {
    engine_.finishedStore_.save(next);
    engine_.state_.finished = std::move(next);
    announce(WatchChange::FinishedChanged{engine_.state_.finished});
}

void WatchEngine::Isolated::announce(const WatchChange& change) const {
    engine_.broadcaster_.send(change);
}

// --- Plain accessors -------------------------------------------------------------------------------------

void WatchEngine::setClients(ForgeClients clients) {
    std::lock_guard lock(mutex_);
    state_.clients = std::move(clients);
    ++state_.clientsGeneration;
    state_.viewerLogins.clear();
}

std::vector<Watch> WatchEngine::watches() {
    return isolated([](Isolated& engine) { return engine.state().watches; });
}

std::vector<AddedPullRequest> WatchEngine::added() {
    return isolated([](Isolated& engine) { return engine.added(); });
}

std::vector<FinishedPullRequest> WatchEngine::finished() {
    return isolated([](Isolated& engine) { return engine.finished(); });
}

bool WatchEngine::isAdded(const PRKey& key) {
    return isolated([&](Isolated& engine) { return engine.isAdded(key); });
}

std::optional<Watch> WatchEngine::activeWatch(const PRKey& key) {
    return isolated([&](Isolated& engine) { return engine.activeWatch(key); });
}

std::int64_t WatchEngine::lastSeq() {
    return isolated([](Isolated& engine) { return engine.state().lastSeq; });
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

void WatchEngine::runFlusher(std::stop_token stop) {
    while (flushRequests_.pop(stop)) flushPendingDeliveries();
}

void WatchEngine::flushPendingDeliveries() {
    isolated([](Isolated& engine) {
        auto working = engine.beginWorking();
        engine.commit(working);
    });
}

}  // namespace tarnwell
