/*
 * Keeps the pull request lists to be shown, with their filters, hidden set and errors, and tells
 * observers when they change. Fetched results are held per source and per host group; rebuildLists
 * joins them into the open and the recent list, and the readers filter and sort the open list
 * through pointers before copying. Revisions let a view ask which rows changed in place since it
 * last looked. The lists belong to the main thread: forge actions run on workers and post their
 * outcome back, after which the lists are changed and a refresh follows.
 */
#include "TarnwellCore/ListStore/PRListStore.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/ListStore/MergeByKey.h"
#include "TarnwellCore/ListStore/PRFilter.h"
#include "TarnwellCore/ListStore/PRListStoreRefreshRun.h"
#include "TarnwellCore/Support/CorruptFileQuarantine.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

namespace {

// Keeps of each batch the pull requests whose node id still belongs to a record of its group; a group left
// with nothing is dropped.
std::map<AddedGroup, PullRequestBatch> batchesOfCurrentRecords(
    const std::map<AddedGroup, PullRequestBatch>& results,
    const std::map<AddedGroup, std::set<std::string>>& nodeIDs) {
    std::map<AddedGroup, PullRequestBatch> kept;
    for (const auto& [group, batch] : results) {
        const auto ids = nodeIDs.find(group);
        if (ids == nodeIDs.end()) continue;
        // The viewer goes along because rebuildLists compares authors with it.
        PullRequestBatch remaining{batch.viewer, {}};
        for (const auto& pullRequest : batch.pullRequests) {
            if (ids->second.contains(pullRequest.nodeID)) remaining.pullRequests.push_back(pullRequest);
        }
        if (!remaining.pullRequests.empty()) kept.emplace(group, std::move(remaining));
    }
    return kept;
}

// Errors are filed by host alone, so one stays as long as some record is on that host, whichever
// forge the record names.
template <NodeRecord Record>
std::map<std::string, std::string> errorsOfCurrentHosts(const std::map<std::string, std::string>& errors,
                                                        const std::vector<Record>& records) {
    std::set<std::string> hosts;
    for (const auto& record : records) hosts.insert(record.key.host);
    std::map<std::string, std::string> kept;
    for (const auto& [host, text] : errors) {
        if (hosts.contains(host)) kept.emplace(host, text);
    }
    return kept;
}

}  // namespace

// Actions keep the store alive through shared_from_this, which works only on an object that a
// shared_ptr already owns, so a store has to be made this way.
std::shared_ptr<PRListStore> PRListStore::make(AppSettings settings, Clients clients, HiddenStore hiddenStore,
                                               std::shared_ptr<Clock> clock,
                                               std::shared_ptr<MainExecutor> executor) {
    return std::shared_ptr<PRListStore>(new PRListStore(std::move(settings), std::move(clients),
                                                        std::move(hiddenStore), std::move(clock),
                                                        std::move(executor)));
}

PRListStore::PRListStore(AppSettings settings, Clients clients, HiddenStore hiddenStore,
                         std::shared_ptr<Clock> clock, std::shared_ptr<MainExecutor> executor)
    : settings_(std::move(settings)),
      clients_(std::move(clients)),
      hiddenStore_(std::move(hiddenStore)),
      clock_(std::move(clock)),
      executor_(std::move(executor)) {
    loadHidden();
}

// Workers hold the store while they run, so none is running here; the members' destructors join the
// threads that have already finished.
PRListStore::~PRListStore() = default;

void PRListStore::assertMainThread() const {
    // The check disappears in builds that define NDEBUG, so it documents the rule there but does
    // not enforce it.
    assert(executor_->isMainThread() && "PRListStore is used on the main thread only");
}

// --- Observation -------------------------------------------------------------------------------------------

PRListStore::ObserverID PRListStore::observe(std::function<void(Property)> observer) {
    assertMainThread();
    return observers_.add(std::move(observer));
}

void PRListStore::removeObserver(ObserverID id) {
    assertMainThread();
    observers_.remove(id);
}

// Raises the revision before observers are told, so they read the new one. A change that may add,
// drop or reorder rows also lifts arrangedRevision_ to it and empties the log: a view that looked
// earlier then gets no list of places and has to compare all rows.
void PRListStore::notify(Property property) {
    ++revision_;
    if (!isStatusOnly(property)) {
        arrangedRevision_ = revision_;
        inPlaceLog_.clear();
    }
    observers_.notify(property);
}

// Announces records replaced at their places while the order stayed. The pending places are taken
// out, so a second call without new ones does nothing, and all places of one call share one
// revision.
void PRListStore::notifyChangedInPlace() {
    std::vector<std::size_t> places = std::exchange(changedInPlace_, {});
    if (places.empty()) return;
    ++revision_;
    // A log that outgrows a share of the list tells a view little it could not learn by looking at every
    // row, and would grow for as long as no view reads it.
    if (inPlaceLog_.size() + places.size() > std::max<std::size_t>(256, pullRequests_.size() / 4)) {
        arrangedRevision_ = revision_;
        inPlaceLog_.clear();
    } else {
        for (const std::size_t place : places) inPlaceLog_.emplace_back(revision_, place);
    }
    observers_.notify(Property::pullRequests);
}

// Example: with arrangedRevision_ 5, revision_ 7 and the log (6, place 3), (7, place 1), asking
// since 5 gives 1 and 3, since 6 gives 1, and since 7 gives an empty list, meaning no row changed.
// Since 4 or 8 gives nullopt, as the log cannot answer for those.
std::optional<std::vector<std::size_t>> PRListStore::changedInPlaceSince(std::uint64_t revision) const {
    if (revision < arrangedRevision_ || revision > revision_) return std::nullopt;
    std::vector<std::size_t> places;
    for (const auto& [announced, place] : inPlaceLog_)
        if (announced > revision) places.push_back(place);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

// Names the properties that leave the rows and their order alone. A property not named here counts
// as rearranging, so forgetting to add one costs a view some extra work but never leaves it with
// stale rows.
bool PRListStore::isStatusOnly(Property property) {
    switch (property) {
        case Property::isRefreshing:
        case Property::sourceErrors:
        case Property::addedErrors:
        case Property::recentSourceErrors:
        case Property::finishedErrors:
        case Property::persistenceError:
        case Property::lastRefreshed:
            return true;
        default:
            return false;
    }
}

// --- Assigned state ----------------------------------------------------------------------------------------

void PRListStore::setSettings(AppSettings settings) {
    assertMainThread();
    assign(settings_, std::move(settings), Property::settings);
}

void PRListStore::setQuery(std::string query) {
    assertMainThread();
    assign(query_, std::move(query), Property::query);
}

void PRListStore::setShowHidden(bool showHidden) {
    assertMainThread();
    assign(showHidden_, showHidden, Property::showHidden);
}

void PRListStore::setWatched(std::set<PRKey> watched) {
    assertMainThread();
    assign(watched_, std::move(watched), Property::watched);
}

void PRListStore::setShowRecent(bool showRecent) {
    assertMainThread();
    // Read before the assignment below, because only the step from on to off drops the recent
    // results. Turning it on just sets the flag; nothing is fetched here.
    const bool wasOn = showRecent_;
    assign(showRecent_, showRecent, Property::showRecent);
    if (wasOn && !showRecent) {
        clearRecent();
        rebuildLists();
    }
}

void PRListStore::setAdded(std::vector<AddedPullRequest> added) {
    assertMainThread();
    added_ = std::move(added);
    // Results and errors are cut down to the new records before rebuildLists reads them, so a
    // removed pull request leaves the lists without a fetch. A record that has no result yet adds
    // no row.
    addedResults_ = batchesOfCurrentRecords(addedResults_, nodeIDSets(added_));
    assign(addedErrors_, errorsOfCurrentHosts(addedErrors_, added_), Property::addedErrors);
    rebuildLists();
}

void PRListStore::setFinished(std::vector<FinishedPullRequest> finished) {
    assertMainThread();
    finished_ = std::move(finished);
    finishedResults_ = batchesOfCurrentRecords(finishedResults_, nodeIDSets(finished_));
    assign(finishedErrors_, errorsOfCurrentHosts(finishedErrors_, finished_), Property::finishedErrors);
    rebuildLists();
}

// --- Derived lists -----------------------------------------------------------------------------------------

std::map<std::string, std::string> PRListStore::recentErrors() const {
    std::map<std::string, std::string> errors = recentSourceErrors_;
    // `insert` keeps what is already there, so where both maps have an entry for the same key the
    // source error wins.
    errors.insert(finishedErrors_.begin(), finishedErrors_.end());
    return errors;
}

bool PRListStore::isVisible(const PullRequest& pullRequest) const {
    if (!showHidden_ && hidden_.contains(pullRequest.key)) return false;
    return PRFilter::matches(pullRequest, query_);
}

// The pointers lead into pullRequests_ and hold only until that list next changes, so they must
// not be kept across a rebuild or a removal.
std::vector<const PullRequest*> PRListStore::visibleRecords() const {
    std::vector<const PullRequest*> visible;
    visible.reserve(pullRequests_.size());
    // Without a query and with nothing hidden every pull request shows: no test per pull request.
    const bool filters = !text::trimmed(query_).empty() || (!showHidden_ && !hidden_.empty());
    for (const auto& pullRequest : pullRequests_) {
        if (!filters || isVisible(pullRequest)) visible.push_back(&pullRequest);
    }
    return visible;
}

std::vector<PullRequest> PRListStore::visiblePullRequests() const {
    return copyRecords(visibleRecords());
}

std::size_t PRListStore::visibleCount() const {
    return visibleRecords().size();
}

std::vector<PullRequest> PRListStore::visibleRecentPullRequests() const {
    std::vector<PullRequest> visible;
    if (!showRecent_) return visible;
    for (const auto& pullRequest : recentPullRequests_) {
        // Only the query filters here: a key in the hidden set does not keep a pull request out of
        // the recent list.
        if (PRFilter::matches(pullRequest, query_)) visible.push_back(pullRequest);
    }
    return visible;
}

std::vector<PullRequest> PRListStore::sortedVisible(PRSortOrder order) const {
    // Pointers are sorted, and the records copied once, in their final order.
    return copyRecords(sortedVisibleRecords(order));
}

std::vector<const PullRequest*> PRListStore::sortedVisibleRecords(PRSortOrder order) const {
    std::vector<const PullRequest*> sorted = visibleRecords();
    // The open list is kept in update order already.
    if (order != PRSortOrder::updated) {
        std::stable_sort(sorted.begin(), sorted.end(), [order](const PullRequest* a, const PullRequest* b) {
            return order == PRSortOrder::created ? createdOrder(*a, *b) : updatedOrder(*a, *b);
        });
    }
    return sorted;
}

// Looks in the open list first, then in the recent list if that is shown. Neither the query nor
// the hidden set matters, so a pull request that is filtered out is still found.
std::optional<PullRequest> PRListStore::pullRequest(const std::optional<PRKey>& key) const {
    if (!key) return std::nullopt;
    const auto hasKey = [&](const PullRequest& pullRequest) { return pullRequest.key == *key; };
    if (const auto it = std::find_if(pullRequests_.begin(), pullRequests_.end(), hasKey);
        it != pullRequests_.end()) {
        return *it;
    }
    if (!showRecent_) return std::nullopt;
    if (const auto it = std::find_if(recentPullRequests_.begin(), recentPullRequests_.end(), hasKey);
        it != recentPullRequests_.end()) {
        return *it;
    }
    return std::nullopt;
}

std::set<PRKey> PRListStore::pendingRemovalKeys() const {
    std::set<PRKey> keys;
    for (const auto& [key, mark] : pendingRemoval_) keys.insert(key);
    return keys;
}

// --- Rebuilding the shown lists ----------------------------------------------------------------------------

void PRListStore::rebuildLists() {
    // Places waiting in changedInPlace_ fit only a source list that is itself the open list. In
    // any other case they are dropped below, since added rows would shift them, and the lists are
    // compared instead.
    listsStale_ = false;
    // Logins are compared without regard to case, so a different spelling of the viewer's own name
    // does not make the pull request someone else's.
    const auto byOthers = [](const PullRequest& pullRequest, const PullRequestBatch& batch) {
        return !text::caseInsensitiveEquals(pullRequest.author, batch.viewer);
    };

    // A pull request that a source lists is shown as the source's copy and never counts as someone else's.
    std::set<PRKey> otherAuthors;
    std::vector<PullRequest> addedPullRequests;
    if (!addedResults_.empty()) {
        std::unordered_set<PRKey> openKeys;
        for (const auto& pullRequest : sourceList()) openKeys.insert(pullRequest.key);
        for (const auto& [group, batch] : addedResults_) {
            for (const auto& pullRequest : batch.pullRequests) {
                if (openKeys.contains(pullRequest.key)) continue;
                addedPullRequests.push_back(pullRequest);
                if (byOthers(pullRequest, batch)) otherAuthors.insert(pullRequest.key);
            }
        }
    }
    // The source list is already merged: without added pull requests it is the open list as it stands.
    if (sourceIsOpenList_ && addedPullRequests.empty())
        notifyChangedInPlace();
    else
        changedInPlace_.clear();
    if (addedPullRequests.empty()) {
        // The source list becomes the open list, moved rather than copied.
        if (!sourceIsOpenList_) {
            // Compared before the move, which gives up the old list. Equal lists are swapped
            // without a notice, so views are not redrawn for nothing.
            const bool changed = pullRequests_ != sourcePullRequests_;
            pullRequests_ = std::move(sourcePullRequests_);
            // A moved-from vector has unspecified contents, so it is emptied explicitly.
            sourcePullRequests_.clear();
            sourceIsOpenList_ = true;
            if (changed) notify(Property::pullRequests);
        }
    } else {
        // The open list is about to differ from the source list, which needs a list of its own again.
        if (sourceIsOpenList_) {
            // Until now one list served as both. The copy keeps the source's rows apart, so that
            // the open list can later go back to them without a fetch once the added ones are
            // gone.
            sourcePullRequests_ = pullRequests_;
            sourceIsOpenList_ = false;
        }
        // The open list is changed where it differs: in place when its pull requests stayed in their order,
        // else made of its own records moved, copying only what is new or changed.
        const auto merged = mergedOrder({&sourcePullRequests_, &addedPullRequests});
        // The merged pointers lead into the source and added lists, not into pullRequests_, so
        // that list can be patched or emptied while they are read.
        if (sameKeys(merged, pullRequests_)) {
            // If no record differs the places are empty and the call below announces nothing.
            changedInPlace_ = assignChanged(merged, pullRequests_);
            notifyChangedInPlace();
        } else {
            // The old records are moved out of pullRequests_ first, and the assignment then
            // replaces the hollow list that is left.
            pullRequests_ = recordsReusing(merged, pullRequests_, {});
            notify(Property::pullRequests);
        }
    }

    std::vector<PullRequest> recent;
    if (!recentSourcePullRequests_.empty() || !finishedResults_.empty()) {
        std::unordered_set<PRKey> seen;
        // Starting from the open keys keeps a pull request out of the recent list while it is in
        // the open one. Source results come before finished ones, so a pull request in both is
        // shown as the source's copy and is not counted as someone else's.
        for (const auto& pullRequest : pullRequests_) seen.insert(pullRequest.key);
        for (const auto& pullRequest : recentSourcePullRequests_) {
            if (seen.insert(pullRequest.key).second) recent.push_back(pullRequest);
        }
        for (const auto& [group, batch] : finishedResults_) {
            for (const auto& pullRequest : batch.pullRequests) {
                if (!seen.insert(pullRequest.key).second) continue;
                recent.push_back(pullRequest);
                if (byOthers(pullRequest, batch)) otherAuthors.insert(pullRequest.key);
            }
        }
        std::stable_sort(recent.begin(), recent.end(), closedOrder);
    }
    assign(recentPullRequests_, std::move(recent), Property::recentPullRequests);
    // Assigned last because both the added and the finished results contribute to it.
    assign(authoredByOthers_, std::move(otherAuthors), Property::authoredByOthers);
}

// Drops the stored results but not recentPullRequests_, so the caller has to run rebuildLists for
// the shown list to follow. The answer tells whether there were results; errors alone do not
// count.
bool PRListStore::clearRecent() {
    const bool hadAny =
        !recentBySource_.empty() || !recentSourcePullRequests_.empty() || !finishedResults_.empty();
    recentBySource_.clear();
    recentSourcePullRequests_.clear();
    finishedResults_.clear();
    assign(recentSourceErrors_, {}, Property::recentSourceErrors);
    assign(finishedErrors_, {}, Property::finishedErrors);
    return hadAny;
}

// --- Hidden set --------------------------------------------------------------------------------------------

void PRListStore::loadHidden() {
    try {
        // No value from the store leaves the set empty without an error.
        if (auto keys = hiddenStore_.loadThrowing()) hidden_ = std::move(*keys);
    } catch (const std::exception& error) {
        hidden_.clear();
        std::string text = "Couldn't read the hidden pull requests in " + hiddenStore_.path().string() +
                           ": " + error.what() +
                           " Nothing is hidden, and the file stays as it is until you hide or unhide a pull "
                           "request.";
        // Two copies with different lives: persistenceError_ is the text to show and may be
        // replaced by a later one, while hiddenLoadFailure_ tells saveHidden that the file must be
        // moved before it is written. The first assignment copies, as the second moves the text
        // away.
        persistenceError_ = text;
        hiddenLoadFailure_ = std::move(text);
    }
}

// After a failed load the file is moved aside before the first write. If the move fails,
// hiddenLoadFailure_ stays set and the next save tries it again. If the move works but the write
// fails, the next save just writes.
void PRListStore::saveHidden() {
    // The set in memory holds only what was hidden since the start, so writing it over an unreadable file
    // would lose whatever that file still holds: move the file aside first, and write nothing if that fails.
    std::string movedNote;
    std::optional<std::string> loadFailure;
    if (hiddenLoadFailure_) {
        try {
            // Nothing comes back when the file has gone in the meantime; the save then goes ahead
            // without a note.
            if (const auto target = moveCorruptFileAside(hiddenStore_.path(), clock_->now())) {
                movedNote = " The unreadable file was moved to " + target->string() + ".";
            }
        } catch (const std::exception& error) {
            assign(persistenceError_,
                   std::optional<std::string>("Couldn't move the unreadable file " +
                                              hiddenStore_.path().string() +
                                              " aside, so it was not replaced: " + error.what()),
                   Property::persistenceError);
            return;
        }
        loadFailure = std::move(hiddenLoadFailure_);
        // Moving from an optional leaves it engaged, so without this reset the next save would
        // move the newly written file aside too.
        hiddenLoadFailure_.reset();
    }

    try {
        hiddenStore_.save(hidden_);
    } catch (const std::exception& error) {
        // The note is added here as well, because the old file has moved even though the new one
        // could not be written.
        assign(persistenceError_, std::optional<std::string>(error.what() + movedNote),
               Property::persistenceError);
        return;
    }
    // Once, right after the move, the error stays to tell where the old file went.
    std::optional<std::string> text;
    // In every other case the text is empty, so a successful save clears an earlier error.
    if (!movedNote.empty()) text = *loadFailure + movedNote;
    assign(persistenceError_, std::move(text), Property::persistenceError);
}

void PRListStore::hide(const PRKey& key) {
    assertMainThread();
    // A pull request in the recent list cannot be hidden, as that list does not heed the hidden
    // set.
    const auto inRecent = std::any_of(recentPullRequests_.begin(), recentPullRequests_.end(),
                                      [&](const PullRequest& pullRequest) { return pullRequest.key == key; });
    if (inRecent) return;
    if (hidden_.contains(key)) return;
    hidden_.insert(key);
    // The change is announced before it is saved and stands even if writing fails;
    // persistenceError_ then tells of the failure.
    notify(Property::hidden);
    saveHidden();
}

void PRListStore::unhide(const PRKey& key) {
    assertMainThread();
    if (hidden_.erase(key) == 0) return;
    notify(Property::hidden);
    saveHidden();
}

// Only ever shrinks the set: hidden {a, b, c} with keep {b, d} leaves {b}. An unchanged set is not
// written, so while it is empty, as right after a failed load, pruning does not touch the file.
void PRListStore::pruneHidden(const std::set<PRKey>& keep) {
    std::set<PRKey> kept;
    std::set_intersection(hidden_.begin(), hidden_.end(), keep.begin(), keep.end(),
                          std::inserter(kept, kept.end()));
    if (kept == hidden_) return;
    assign(hidden_, std::move(kept), Property::hidden);
    saveHidden();
}

// --- Forge actions and local removal -----------------------------------------------------------------------

std::shared_ptr<ForgeClient> PRListStore::client(Forge forge) const {
    const auto it = clients_.find(forge);
    // An entry holding a null client counts as missing, so callers can use the result without a
    // check.
    if (it == clients_.end() || !it->second) throw ForgeError::cliNotFound(forge);
    return it->second;
}

// Asks for local removal, since a merged pull request no longer belongs in the open list. The
// record is captured by value because the worker may use it after the caller's reference is gone.
void PRListStore::merge(const PullRequest& pullRequest, ActionCompletion done) {
    runForgeAction(
        pullRequest,
        [pullRequest](ForgeClient& client, std::stop_token stop) { client.merge(pullRequest, stop); }, true,
        std::move(done));
}

// No local removal: the pull request stays open until the forge merges it, and the refresh
// afterwards brings its new state.
void PRListStore::setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done) {
    runForgeAction(
        pullRequest,
        [pullRequest, enabled](ForgeClient& client, std::stop_token stop) {
            client.setAutoMerge(pullRequest, enabled, stop);
        },
        false, std::move(done));
}

void PRListStore::runForgeAction(const PullRequest& pullRequest,
                                 std::function<void(ForgeClient&, std::stop_token)> action,
                                 bool removesLocally, ActionCompletion done) {
    assertMainThread();
    // This lambda borrows `done` and is for use inside this method only; the posted job copies
    // `done` and the error, because it runs on its own. Failures found right here thus reach the
    // caller by the same road as those from the worker.
    const auto failLater = [&](std::exception_ptr error) {
        executor_->post([done, error] {
            if (done) done(error);
        });
    };
    // The record passed in decides, not the store's copy, which may be older.
    if (pullRequest.state != PRState::open)
        return failLater(std::make_exception_ptr(ForgeError::notOpen(pullRequest.key)));
    std::shared_ptr<ForgeClient> forgeClient;
    try {
        forgeClient = client(pullRequest.key.forge);
    } catch (...) {
        return failLater(std::current_exception());
    }

    try {
        // `done` is copied, not moved, because the handler below still needs it if the worker
        // cannot be started.
        startActionWorker(std::move(forgeClient), std::move(action), pullRequest.key, removesLocally, done);
    } catch (const std::system_error&) {
        failLater(std::current_exception());
    }
}

// The worker's job holds the store and the client, so neither can go away during the call. On
// success the main thread removes the pull request if asked, then refreshes, then calls `done`.
void PRListStore::startActionWorker(std::shared_ptr<ForgeClient> forgeClient,
                                    std::function<void(ForgeClient&, std::stop_token)> action, PRKey key,
                                    bool removesLocally, ActionCompletion done) {
    const bool queued = actions_.submit(
        "PRAction", [self = shared_from_this(), forgeClient, action = std::move(action), key = std::move(key),
                     removesLocally, done = std::move(done)](std::stop_token stop) mutable {
            std::exception_ptr error;
            // An exception must not escape on the worker, so it is carried to the main thread as a
            // pointer.
            try {
                action(*forgeClient, stop);
            } catch (...) {
                error = std::current_exception();
            }
            // Copied out first: the job below takes `self`, which is null afterwards.
            const auto executor = self->executor_;
            // The job takes over the store, so the worker never releases it off the main thread.
            executor->post([self = std::move(self), key, removesLocally, done = std::move(done), error] {
                if (error) {
                    if (done) done(error);
                    return;
                }
                if (removesLocally) self->removeLocally({key});
                self->refreshAfterInFlight([done] {
                    // A null error says that the action worked; it tells nothing about how the
                    // refresh went.
                    if (done) done(nullptr);
                });
            });
        });
    // Thrown as the kind of error a thread that cannot start gives, so runForgeAction handles both
    // in one place.
    if (!queued) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Makes sure that `done` follows a refresh begun after this call: started now when none is in
// flight, else left with the waiters of the current one.
void PRListStore::refreshAfterInFlight(Completion done) {
    if (!inFlight_) return refresh(std::move(done));
    // The refresh in flight may have fetched before the forge changed; a new one has to follow it.
    inFlight_->waiters.push_back(
        [self = shared_from_this(), done = std::move(done)] { self->refresh(done); });
}

void PRListStore::removeLocally(const std::set<PRKey>& keys) {
    assertMainThread();
    const Date now = clock_->now();
    for (const auto& key : keys) {
        // Marked before the lists change, so the key is already among pendingRemovalKeys when
        // observers are told. Marking a key again replaces its older mark.
        pendingRemoval_[key] = PendingRemoval{fetchSequence_, now};
        removeFromLists(key);
    }
}

// Takes the key out of the open list and out of what that list is built from, the source list, the
// results per source and the added batches, so that a rebuild does not bring it back. The recent
// and finished results stay.
void PRListStore::removeFromLists(const PRKey& key) {
    const auto hasKey = [&](const PullRequest& pullRequest) { return pullRequest.key == key; };
    // The recent list leaves out what the open list shows, so it is made anew at the next refresh.
    listsStale_ = true;
    mergedPlaces_.clear();
    if (std::erase_if(pullRequests_, hasKey) > 0) notify(Property::pullRequests);
    // When one list serves as both, the erase above has already dealt with it.
    if (!sourceIsOpenList_) std::erase_if(sourcePullRequests_, hasKey);
    if (authoredByOthers_.erase(key) > 0) notify(Property::authoredByOthers);
    for (auto& [id, list] : resultsBySource_) {
        if (std::none_of(list->begin(), list->end(), hasKey)) continue;
        // The stored lists are shared and const, so a holder of the old one must not see it
        // change: a shortened copy takes its place. Lists without the key are not copied.
        auto kept = *list;
        std::erase_if(kept, hasKey);
        list = std::make_shared<const std::vector<PullRequest>>(std::move(kept));
    }
    // A batch may end up empty here; rebuildLists then simply finds no rows in it.
    for (auto& [group, batch] : addedResults_) std::erase_if(batch.pullRequests, hasKey);
}

}  // namespace tarnwell
