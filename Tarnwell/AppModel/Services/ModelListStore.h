#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/ListStore/PRListStore.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// What the app model and its views use of the pull-request list store. The production form forwards to
// PRListStore; tests give a store whose refreshes and merges they finish by hand. Views read the store
// through this alone, so they follow one source of change: the model's current store. Main thread only,
// like the store.
class ModelListStore {
  public:
    using Completion = std::function<void()>;
    // Receives nothing on success, the failure otherwise.
    using ActionCompletion = std::function<void(std::exception_ptr)>;
    using Property = PRListStore::Property;
    using ObserverID = PRListStore::ObserverID;

    virtual ~ModelListStore() = default;

    // Observers hear of each real change of a property and re-read.
    virtual ObserverID observe(std::function<void(Property)> observer) = 0;
    virtual void removeObserver(ObserverID id) = 0;
    // Changes with every change observers are told of.
    virtual std::uint64_t revision() const = 0;
    // The places in `pullRequests` of the records that changed in place since `revision`, when nothing else
    // that decides what the lists show changed since; none otherwise (the views then take the lists whole).
    virtual std::optional<std::vector<std::size_t>> changedInPlaceSince(std::uint64_t revision) const = 0;

    virtual const AppSettings& settings() const = 0;
    // An equal value changes nothing.
    virtual void setSettings(AppSettings settings) = 0;

    virtual const std::vector<PullRequest>& pullRequests() const = 0;
    virtual const std::vector<PullRequest>& recentPullRequests() const = 0;
    virtual bool isRefreshing() const = 0;
    // The end of the last refresh; none before the first one ended.
    virtual const std::optional<Date>& lastRefreshed() const = 0;
    // Load errors by source id, by host of added pull requests, and of the recent lists.
    virtual const std::map<std::string, std::string>& sourceErrors() const = 0;
    virtual const std::map<std::string, std::string>& addedErrors() const = 0;
    virtual std::map<std::string, std::string> recentErrors() const = 0;
    // Why the hidden set could not be saved.
    virtual const std::optional<std::string>& persistenceError() const = 0;
    virtual const std::vector<AddedPullRequest>& added() const = 0;

    // What the lists show: the open pull requests that pass the query and the hidden filter, and the
    // recent ones when those show.
    virtual std::size_t visibleCount() const = 0;
    virtual std::vector<PullRequest> visibleRecentPullRequests() const = 0;
    // The store's own records, valid until its next change.
    virtual std::vector<const PullRequest*> sortedVisibleRecords(PRSortOrder order) const = 0;
    // Whether an open pull request passes the hidden filter and the query.
    virtual bool isVisible(const PullRequest& pullRequest) const = 0;
    // The listed pull request with the key, open or recent.
    virtual std::optional<PullRequest> pullRequest(const std::optional<PRKey>& key) const = 0;
    // An added pull request that someone else opened: it can be removed, not hidden.
    virtual bool isAuthoredByOthers(const PRKey& key) const = 0;

    // Starts a refresh or joins the one in flight; `done` runs on the main thread when it has ended.
    virtual void refresh(Completion done) = 0;
    virtual void cancel() = 0;
    virtual void merge(const PullRequest& pullRequest, ActionCompletion done) = 0;
    virtual void setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done) = 0;
    virtual void removeLocally(const std::set<PRKey>& keys) = 0;
    virtual std::set<PRKey> pendingRemovalKeys() const = 0;

    virtual const std::set<PRKey>& hidden() const = 0;
    // Both save the hidden file when the set changed.
    virtual void hide(const PRKey& key) = 0;
    virtual void unhide(const PRKey& key) = 0;

    virtual const std::string& query() const = 0;
    virtual void setQuery(std::string query) = 0;
    virtual bool showHidden() const = 0;
    virtual void setShowHidden(bool showHidden) = 0;
    virtual bool showRecent() const = 0;
    virtual void setShowRecent(bool showRecent) = 0;
    virtual const std::set<PRKey>& watched() const = 0;
    virtual void setWatched(std::set<PRKey> watched) = 0;
    virtual void setAdded(std::vector<AddedPullRequest> added) = 0;
    virtual void setFinished(std::vector<FinishedPullRequest> finished) = 0;
};

}  // namespace tarnwell
