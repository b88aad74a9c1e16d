#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

class PRListStore;

// What the app model uses of the pull-request list store. The production form forwards to PRListStore;
// tests give a store whose refreshes and merges they finish by hand. Main thread only, like the store.
class ModelListStore {
  public:
    using Completion = std::function<void()>;
    // Receives nothing on success, the failure otherwise.
    using ActionCompletion = std::function<void(std::exception_ptr)>;

    virtual ~ModelListStore() = default;

    // The real store behind this one, for the views; none in tests.
    virtual std::shared_ptr<PRListStore> listStore() const { return nullptr; }

    virtual const AppSettings& settings() const = 0;
    // An equal value changes nothing.
    virtual void setSettings(AppSettings settings) = 0;

    virtual const std::vector<PullRequest>& pullRequests() const = 0;
    virtual const std::vector<PullRequest>& recentPullRequests() const = 0;
    virtual bool isRefreshing() const = 0;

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
