#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "TarnwellCore/Forge/ForgeClient.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/ListStore/AddedGroup.h"
#include "TarnwellCore/ListStore/MergeByKey.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PRSortOrder.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Support/ObserverList.h"
#include "TarnwellCore/Support/WorkerPool.h"

namespace tarnwell {

// The observable pull-request list behind the popover and the main window: the open pull requests of the
// configured sources merged with those added by URL, the recently merged or closed ones, the errors of the
// last refresh, the hidden set and the view state the app model pushes in.
//
// Everything runs on the main thread; calling a member from another thread is a programming error. Forge
// calls run on worker threads, one per source or group, and their results come back through the main
// executor. Observers are told which property changed, and only when it really changed.
//
// Own it through std::shared_ptr (`make`): a running refresh or merge keeps the store alive until it ends.
class PRListStore : public std::enable_shared_from_this<PRListStore> {
  public:
    using Clients = std::map<Forge, std::shared_ptr<ForgeClient>>;
    using HiddenStore = JSONFileStore<std::set<PRKey>>;
    using Completion = std::function<void()>;
    // Receives nothing on success, the failure otherwise.
    using ActionCompletion = std::function<void(std::exception_ptr)>;
    using ObserverID = std::uint64_t;

    // The tracked properties, named after their accessors.
    enum class Property {
        settings,
        pullRequests,
        sourceErrors,
        addedErrors,
        isRefreshing,
        lastRefreshed,
        hidden,
        query,
        showHidden,
        persistenceError,
        watched,
        showRecent,
        recentPullRequests,
        recentSourceErrors,
        finishedErrors,
        authoredByOthers,
    };

    // How far back the recent list reaches: seven days.
    static constexpr double recentWindow = 604800;
    // Fetches of one refresh under way at once (a tool each); the other sources wait their turn.
    static constexpr std::size_t refreshJobs = 8;
    // Merges and auto-merge switches under way at once.
    static constexpr std::size_t actionJobs = 4;
    // From this many fetched records on, fetched lists that all differ from the store's beyond records changed
    // in place (a first listing among them) are merged on a worker before the results are applied.
    static constexpr std::size_t mergeAheadFrom = 2000;

    // Builds an empty store and loads the hidden set. Starts no refresh.
    static std::shared_ptr<PRListStore> make(AppSettings settings, Clients clients, HiddenStore hiddenStore,
                                             std::shared_ptr<Clock> clock,
                                             std::shared_ptr<MainExecutor> executor);
    ~PRListStore();
    PRListStore(const PRListStore&) = delete;
    PRListStore& operator=(const PRListStore&) = delete;

    // Observers run on the main thread right after a tracked property took a different value.
    ObserverID observe(std::function<void(Property)> observer);
    void removeObserver(ObserverID id);
    // Changes with every change observers are told of; equal numbers mean that nothing changed between.
    std::uint64_t revision() const { return revision_; }
    // The places in `pullRequests` of the records that changed in place (the same pull requests in the same
    // order, some of them with new content) since `revision`, when nothing else that decides what the lists
    // show changed since then: so a view of rows taken at `revision` need look at only these. None when
    // more changed, or when `revision` lies too far back. Each place is listed once, in increasing order.
    std::optional<std::vector<std::size_t>> changedInPlaceSince(std::uint64_t revision) const;
    // The properties that change no record of the lists and nothing of which records show: the progress
    // and end of a refresh and the error texts.
    static bool isStatusOnly(Property property);

    // --- State -------------------------------------------------------------------------------------------

    const AppSettings& settings() const { return settings_; }
    // New sources take effect with the next refresh.
    void setSettings(AppSettings settings);

    // Open pull requests of the sources and the added ones, newest update first, before the hidden and
    // query filters.
    const std::vector<PullRequest>& pullRequests() const { return pullRequests_; }
    // Merged or closed within the recent window, newest closing first; empty while the list is off.
    const std::vector<PullRequest>& recentPullRequests() const { return recentPullRequests_; }

    // Error text of the last refresh per `Source::id()`.
    const std::map<std::string, std::string>& sourceErrors() const { return sourceErrors_; }
    // Error text of the last refresh of added pull requests per host.
    const std::map<std::string, std::string>& addedErrors() const { return addedErrors_; }
    const std::map<std::string, std::string>& recentSourceErrors() const { return recentSourceErrors_; }
    const std::map<std::string, std::string>& finishedErrors() const { return finishedErrors_; }
    // The recent fetch's errors per source id together with the finished records' errors per host; the
    // source's text wins when both use one key.
    std::map<std::string, std::string> recentErrors() const;

    bool isRefreshing() const { return isRefreshing_; }
    // End of the last applied refresh.
    const std::optional<Date>& lastRefreshed() const { return lastRefreshed_; }

    const std::set<PRKey>& hidden() const { return hidden_; }
    // The last failure to read or write the hidden file.
    const std::optional<std::string>& persistenceError() const { return persistenceError_; }

    // The filter text, untrimmed.
    const std::string& query() const { return query_; }
    void setQuery(std::string query);
    bool showHidden() const { return showHidden_; }
    void setShowHidden(bool showHidden);
    // Keys with an agent watch; only the views use them.
    const std::set<PRKey>& watched() const { return watched_; }
    void setWatched(std::set<PRKey> watched);
    bool showRecent() const { return showRecent_; }
    // Turning the list off drops the recent data at once; turning it on shows something only after the
    // next refresh, which the app model starts.
    void setShowRecent(bool showRecent);

    // Records of pull requests added by URL. Assigning keeps the fetched pull requests that still belong
    // to a record and drops the rest at once; new records show after the next refresh.
    const std::vector<AddedPullRequest>& added() const { return added_; }
    void setAdded(std::vector<AddedPullRequest> added);
    // Records of added pull requests that were merged or closed; same rules as `setAdded`.
    const std::vector<FinishedPullRequest>& finished() const { return finished_; }
    void setFinished(std::vector<FinishedPullRequest> finished);

    // --- Derived lists -----------------------------------------------------------------------------------

    // `pullRequests` without hidden ones (unless `showHidden`) and filtered by the query.
    std::vector<PullRequest> visiblePullRequests() const;
    // How many `visiblePullRequests` holds, without copying them.
    std::size_t visibleCount() const;
    // `recentPullRequests` filtered by the query (hidden keys stay); empty while the list is off.
    std::vector<PullRequest> visibleRecentPullRequests() const;
    // `visiblePullRequests` newest first by the order's date, equal dates by key.
    std::vector<PullRequest> sortedVisible(PRSortOrder order) const;
    // The same as pointers into `pullRequests`, for a view that copies them once into rows of its own; they
    // hold until the list changes.
    std::vector<const PullRequest*> sortedVisibleRecords(PRSortOrder order) const;
    // Whether the pull request passes the hidden filter and the query, as the visible lists hold it.
    bool isVisible(const PullRequest& pullRequest) const;
    // The open pull request with the key, else (while the recent list is on) the recent one; hidden ones
    // and the query make no difference.
    std::optional<PullRequest> pullRequest(const std::optional<PRKey>& key) const;
    // Added (or finished) by URL and written by someone other than the viewer on its host.
    bool isAuthoredByOthers(const PRKey& key) const { return authoredByOthers_.contains(key); }
    const std::set<PRKey>& authoredByOthers() const { return authoredByOthers_; }
    // Keys removed locally and not yet confirmed gone by a refresh; a store that replaces this one takes
    // them over through `removeLocally`.
    std::set<PRKey> pendingRemovalKeys() const;

    // Records the merges of fetched lists made on the main thread; a merge made ahead on a worker counts
    // none. For the tests.
    std::uint64_t recordsMergedOnMainThread() const { return recordsMergedOnMainThread_; }

    // --- Operations --------------------------------------------------------------------------------------

    // Fetches everything and applies it, or joins the refresh in flight. `done` runs on the main thread
    // once that refresh has been applied or, after `cancel`, has wound down. Never fails.
    void refresh(Completion done = {});
    // Abandons the refresh in flight: none of its results will be applied.
    void cancel();

    // Merges through the forge, removes the pull request from the lists at once, waits for the refresh in
    // flight and refreshes. Fails (through `done`) with `ForgeError` notOpen or cliNotFound before any forge
    // call, or with the forge call's own error, in which case nothing changes. `done` always runs later,
    // on the main thread.
    void merge(const PullRequest& pullRequest, ActionCompletion done);
    // Switches the forge's auto-merge, then refreshes as `merge` does; removes nothing.
    void setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done);

    // The client for a forge; ForgeError cliNotFound when its tool was not found.
    std::shared_ptr<ForgeClient> client(Forge forge) const;

    // Takes the keys out of the lists at once and keeps them out of refresh results until a refresh that
    // started after the removal no longer lists them, or one refresh interval has passed.
    void removeLocally(const std::set<PRKey>& keys);

    // Hides an open pull request (not one in the recent list) and saves the hidden file.
    void hide(const PRKey& key);
    void unhide(const PRKey& key);

  private:
    template <class T>
    using Outcome = std::variant<T, std::exception_ptr>;
    // A source's last good list. Shared, never changed in place, so a refresh's worker can compare its
    // fetch with it off the main thread.
    using StoredList = std::shared_ptr<const std::vector<PullRequest>>;

    // `visiblePullRequests` as pointers into `pullRequests_`.
    std::vector<const PullRequest*> visibleRecords() const;

    struct PendingRemoval {
        // The fetch sequence current at the removal: refreshes numbered above it started afterwards.
        std::int64_t sequence = 0;
        Date removedAt;
    };

    struct RefreshRun;

    PRListStore(AppSettings settings, Clients clients, HiddenStore hiddenStore, std::shared_ptr<Clock> clock,
                std::shared_ptr<MainExecutor> executor);

    void assertMainThread() const;
    void notify(Property property);
    // Announces the open list's records at `changedInPlace_`, changed in place, and lists them for
    // `changedInPlaceSince`.
    void notifyChangedInPlace();
    // Stores the value and notifies, only when it differs from the stored one.
    template <class T>
    void assign(T& field, T value, Property property) {
        if (field == value) return;
        field = std::move(value);
        notify(property);
    }

    // Hidden set.
    void loadHidden();
    void saveHidden();
    void pruneHidden(const std::set<PRKey>& keep);

    // Lists. `clearRecent` tells whether there was anything to clear.
    void rebuildLists();
    bool clearRecent();
    void removeFromLists(const PRKey& key);

    // Refresh pipeline.
    void performRefresh(const std::shared_ptr<RefreshRun>& run);
    template <class T>
    void startChild(const std::shared_ptr<RefreshRun>& run, std::function<T(std::stop_token)> work,
                    std::function<void(RefreshRun&, Outcome<T>)> collect);
    template <class T>
    void startWorker(const std::shared_ptr<RefreshRun>& run, std::function<T(std::stop_token)> work,
                     std::function<void(RefreshRun&, Outcome<T>)>& collect);
    void childFinished(const std::shared_ptr<RefreshRun>& run);
    // Starts merging the fetched lists on a worker, when each came with a whole spare copy and they are long
    // together; the merge then reports to `childFinished`. False when the results are applied as they are.
    bool mergeAhead(const std::shared_ptr<RefreshRun>& run);
    // Applying a refresh, step by step. The steps that take results tell whether the inputs of the derived
    // lists changed, so that a refresh bringing what the store already holds copies and announces nothing.
    struct SourceChange {
        bool changed = false;
        // A source was cut off at the forge's page limit.
        bool anyTruncated = false;
        // The sources' new merged order, as pointers into the stored lists, when it changed.
        std::optional<std::vector<const PullRequest*>> merged;
        // The spare copies of the fetches the stored lists took, by source id.
        std::vector<SpareCopy> spares;
        // The records of `merged`, when a merge made ahead on a worker holds them.
        std::vector<PullRequest>* mergedRecords = nullptr;
        // Where `merged` leads, the places in it of each source list's records, by source id.
        std::map<std::string, std::vector<std::uint32_t>> mergedPlaces;
        // When every changed source kept its pull requests in their order and their update times, only
        // records changed: each one's place in the merged list with its new content, to be moved from where
        // it can be. Nothing is merged again then.
        struct InPlace {
            std::size_t place = 0;
            const PullRequest* record = nullptr;
            PullRequest* movable = nullptr;
        };
        std::vector<InPlace> inPlace;
    };
    void applyResults(RefreshRun& run);
    std::unordered_set<PRKey> settlePendingRemovals(const RefreshRun& run);
    SourceChange takeSourceResults(RefreshRun& run, const std::unordered_set<PRKey>& pending);
    // Whether a source's fetched list (pending removals taken out; `nothingTakenOut` when there were none)
    // equals its stored one, from the worker's comparison where that still holds.
    static bool sameAsStored(const RefreshRun& run, const std::string& id,
                             const std::vector<PullRequest>& stored, const std::vector<PullRequest>& fetched,
                             bool nothingTakenOut);
    // Makes the sources' merged list, moving records from the spare copies and from the list it replaces,
    // copying only what neither holds; the derived lists are rebuilt right after.
    void takeMergedSources(SourceChange& change);
    // Takes the changed records of sources whose pull requests kept their order (with the places of the
    // changed ones, by source id) into `change.inPlace`, when the places in the merged list are known.
    bool takeChangedInPlace(
        RefreshRun& run, const std::vector<std::pair<std::string, const std::vector<std::size_t>*>>& sources,
        SourceChange& change);
    bool takeAddedResults(RefreshRun& run, const std::unordered_set<PRKey>& pending);
    bool applyRecentResults(RefreshRun& run);
    void pruneHiddenAfter(const RefreshRun& run, bool anyTruncated);
    void discardFetched(RefreshRun& run);
    void finishRefresh();
    void endRun(RefreshRun& run);

    // Merge and auto-merge.
    void runForgeAction(const PullRequest& pullRequest,
                        std::function<void(ForgeClient&, std::stop_token)> action, bool removesLocally,
                        ActionCompletion done);
    void startActionWorker(std::shared_ptr<ForgeClient> forgeClient,
                           std::function<void(ForgeClient&, std::stop_token)> action, PRKey key,
                           bool removesLocally, ActionCompletion done);
    void refreshAfterInFlight(Completion done);

    // Tracked state.
    AppSettings settings_;
    std::vector<PullRequest> pullRequests_;
    std::map<std::string, std::string> sourceErrors_;
    std::map<std::string, std::string> addedErrors_;
    bool isRefreshing_ = false;
    std::optional<Date> lastRefreshed_;
    std::set<PRKey> hidden_;
    std::string query_;
    bool showHidden_ = false;
    std::optional<std::string> persistenceError_;
    std::set<PRKey> watched_;
    bool showRecent_ = false;
    std::vector<PullRequest> recentPullRequests_;
    std::map<std::string, std::string> recentSourceErrors_;
    std::map<std::string, std::string> finishedErrors_;
    std::set<PRKey> authoredByOthers_;

    // Untracked state.
    Clients clients_;
    HiddenStore hiddenStore_;
    std::map<std::string, StoredList> resultsBySource_;
    // The sources' pull requests merged. While nothing added joins them they are the open list itself: then
    // `sourceIsOpenList_` holds, this list is empty and `pullRequests_` serves as it (`sourceList`), so that
    // a long list is not kept twice.
    std::vector<PullRequest> sourcePullRequests_;
    bool sourceIsOpenList_ = false;
    // Places of the open list's records, serving as the source list, that were changed in place: the rebuild
    // announces them.
    std::vector<std::size_t> changedInPlace_;
    // For each source list (by id) that `sourcePullRequests_` was merged from, the place in it of each of its
    // records, or `notMerged` for a key an earlier list gave; empty when they no longer line up.
    std::map<std::string, std::vector<std::uint32_t>> mergedPlaces_;
    static constexpr std::uint32_t notMerged = UINT32_MAX;
    const std::vector<PullRequest>& sourceList() const {
        return sourceIsOpenList_ ? pullRequests_ : sourcePullRequests_;
    }
    // The source lists `sourcePullRequests_` was merged from, in merge order, each with whether it was
    // fetched afresh (rather than kept from before a failure).
    std::vector<std::pair<std::string, bool>> mergedSources_;
    // The derived lists were changed in place (a local removal) and are made anew at the next refresh.
    bool listsStale_ = false;
    std::vector<AddedPullRequest> added_;
    std::map<AddedGroup, PullRequestBatch> addedResults_;
    std::vector<FinishedPullRequest> finished_;
    std::map<std::string, std::vector<PullRequest>> recentBySource_;
    std::vector<PullRequest> recentSourcePullRequests_;
    std::map<AddedGroup, PullRequestBatch> finishedResults_;
    std::shared_ptr<RefreshRun> inFlight_;
    std::int64_t fetchSequence_ = 0;
    std::map<PRKey, PendingRemoval> pendingRemoval_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<MainExecutor> executor_;

    // Set when the hidden file could not be read at start: its description, and whether the unreadable
    // file still has to be moved aside before the first save replaces it.
    std::optional<std::string> hiddenLoadFailure_;

    // Background work, a pool for each kind, so that fetches stuck on a forge never hold up a merge.
    // Every job holds the store, so none outlives it.
    // The fetches of refreshes: one job per source or group.
    WorkerPool refreshes_{"PRRefresh", refreshJobs};
    // Merges and auto-merge switches.
    WorkerPool actions_{"PRAction", actionJobs};
    // Frees fetched lists the store did not keep, one refresh's at a time.
    WorkerPool disposal_{"PRDiscard", 1};

    ObserverList<Property> observers_;
    std::uint64_t revision_ = 1;
    std::uint64_t recordsMergedOnMainThread_ = 0;
    // The revision of the last change to what the lists show other than records changed in place, and the
    // places changed in place since, each with the revision that announced it.
    std::uint64_t arrangedRevision_ = 1;
    std::vector<std::pair<std::uint64_t, std::size_t>> inPlaceLog_;
};

}  // namespace tarnwell
