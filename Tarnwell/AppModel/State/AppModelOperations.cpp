#include <algorithm>
#include <cmath>
#include <utility>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/ErrorDescription.h"

namespace tarnwell {

namespace {

template <class Record>
bool growsNodeIDs(const std::vector<Record>& next, const std::vector<Record>& current) {
    return std::any_of(next.begin(), next.end(), [&](const Record& record) {
        return std::none_of(current.begin(), current.end(),
                            [&](const Record& known) { return known.nodeID == record.nodeID; });
    });
}

}  // namespace

void AppModel::startRefreshLoop() {
    const std::uint64_t generation = ++refreshGeneration_;
    // The interval is read now; a changed interval restarts the loop.
    const auto interval = std::chrono::milliseconds(std::llround(settings_.refreshInterval() * 1000.0));
    scheduleRefresh(generation, interval);
}

void AppModel::scheduleRefresh(std::uint64_t generation, std::chrono::milliseconds interval) {
    executor_->postAfter(interval, [weak = weak_from_this(), generation, interval] {
        auto self = weak.lock();
        if (!self || generation != self->refreshGeneration_) return;
        // The next pause starts when this refresh has ended.
        self->store_->refresh([weak, generation, interval] {
            auto self = weak.lock();
            if (!self || generation != self->refreshGeneration_) return;
            self->scheduleRefresh(generation, interval);
        });
    });
}

void AppModel::setShowRecent(bool showRecent) {
    auto store = store_;
    if (store->showRecent() == showRecent) return;
    store->setShowRecent(showRecent);
    if (!showRecent) return;
    // The recent list should show at once, not after a refresh that started without it.
    store->cancel();
    executor_->post([store] { store->refresh([] {}); });
}

void AppModel::merge(const PullRequest& pullRequest, ActionCompletion done) {
    runStoreAction(pullRequest, true, false, std::move(done));
}

void AppModel::setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done) {
    runStoreAction(pullRequest, false, enabled, std::move(done));
}

void AppModel::runStoreAction(const PullRequest& pullRequest, bool isMerge, bool enabled,
                              ActionCompletion done) {
    const PRKey key = pullRequest.key;
    const Property property = isMerge ? Property::merging : Property::updatingAutoMerge;
    std::set<PRKey>& inFlight = isMerge ? merging_ : updatingAutoMerge_;
    const bool inserted = inFlight.insert(key).second;
    notify(property);
    if (!inserted) {
        if (done) executor_->post([done] { done(nullptr); });
        return;
    }

    auto store = store_;
    // The store holds this completion, so it holds the store only weakly.
    auto finish = [weak = weak_from_this(), weakStore = std::weak_ptr<ModelListStore>(store), key, isMerge,
                   property, done = std::move(done)](std::exception_ptr error) {
        if (auto self = weak.lock()) {
            // A store rebuilt during the merge has never heard of it; it must not show the merged one.
            if (!error && isMerge && self->store_ != weakStore.lock()) self->store_->removeLocally({key});
            (isMerge ? self->merging_ : self->updatingAutoMerge_).erase(key);
            self->notify(property);
        }
        if (done) done(error);
    };
    if (isMerge) {
        store->merge(pullRequest, std::move(finish));
    } else {
        store->setAutoMerge(pullRequest, enabled, std::move(finish));
    }
}

void AppModel::addPullRequest(const std::string& url, AddCompletion done) {
    assign(isAddingPullRequest_, true, Property::isAddingPullRequest);
    assign(addPullRequestError_, std::optional<std::string>(), Property::addPullRequestError);

    runInBackground("model-add", [engine = engine_, url, executor = executor_, weak = weak_from_this(),
                                  done = std::move(done)](std::stop_token stop) {
        std::optional<PullRequest> added;
        std::vector<AddedPullRequest> records;
        // The failure crosses to the main thread as its sentence: the exception object stays on this thread.
        std::optional<std::string> failure;
        try {
            added = engine->add(url, stop);
            records = engine->added();
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        executor->post([weak, added = std::move(added), records = std::move(records),
                        failure = std::move(failure), done]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (failure) {
                self->assign(self->addPullRequestError_, std::optional<std::string>(*failure),
                             Property::addPullRequestError);
                self->assign(self->isAddingPullRequest_, false, Property::isAddingPullRequest);
                if (done) done(std::nullopt, std::make_exception_ptr(Error(*failure)));
                return;
            }
            self->setAdded(std::move(records), false);
            self->refreshStoreAfterChange([weak, added = *added, done] {
                auto self = weak.lock();
                if (!self) return;
                // The list may know the pull request under another key (a renamed repository).
                PRKey key = added.key;
                for (const PullRequest& listed : self->store_->pullRequests()) {
                    if (listed.nodeID == added.nodeID) {
                        key = listed.key;
                        break;
                    }
                }
                self->assign(self->isAddingPullRequest_, false, Property::isAddingPullRequest);
                if (done) done(key, nullptr);
            });
        });
    });
}

void AppModel::clearAddPullRequestError() {
    assign(addPullRequestError_, std::optional<std::string>(), Property::addPullRequestError);
}

void AppModel::setAdded(std::vector<AddedPullRequest> added, bool refresh) {
    const bool grows = growsNodeIDs(added, added_);
    added_ = added;
    store_->setAdded(std::move(added));
    // While an add runs, the add refreshes by itself once it has the new record.
    if (refresh && grows && !isAddingPullRequest_)
        post([](AppModel& model) { model.refreshStoreAfterChange(); });
}

void AppModel::setFinished(std::vector<FinishedPullRequest> finished, bool refresh) {
    const bool grows = growsNodeIDs(finished, finished_);
    finished_ = finished;
    store_->setFinished(std::move(finished));
    // Finished pull requests only show in the recent list.
    if (refresh && grows && store_->showRecent())
        post([](AppModel& model) { model.refreshStoreAfterChange(); });
}

}  // namespace tarnwell
