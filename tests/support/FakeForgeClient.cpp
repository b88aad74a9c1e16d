/*
 * Plays a forge in tests and answers in one of two ways. An operation listed in `answerByHand`
 * blocks in `answeredByHand` until the test picks the call up with `next` and settles it with
 * `reply` or `fail`. Otherwise the method passes `enter`, which records the call and applies
 * holds, stops and set failures, and then answers from stored data; `viewerLogin`, `pullRequest`
 * and `activity` go this way whatever is listed. One mutex guards the state, and `changed_`
 * signals both arriving calls to the test and answers to the callers.
 */
#include "tests/support/FakeForgeClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

namespace {

FakeForgeClient::Call makeCall(FakeForgeClient::Operation operation, std::string subject,
                               bool enabled = false) {
    FakeForgeClient::Call call;
    call.operation = operation;
    call.subject = std::move(subject);
    call.enabled = enabled;
    return call;
}

}  // namespace

FakeForgeClient::FakeForgeClient(Forge forge) : forge_(forge) {}

FakeForgeClient::~FakeForgeClient() {
    shutDown();
}

void FakeForgeClient::setViewerLogin(std::string login) {
    std::lock_guard lock(mutex_);
    defaultLogin_ = std::move(login);
}

void FakeForgeClient::setViewerLogin(const std::string& host, std::string login) {
    std::lock_guard lock(mutex_);
    logins_.insert_or_assign(host, std::move(login));
}

void FakeForgeClient::setPullRequest(PullRequest pullRequest) {
    std::lock_guard lock(mutex_);
    std::erase_if(pullRequests_, [&](const PullRequest& stored) { return stored.key == pullRequest.key; });
    pullRequests_.push_back(std::move(pullRequest));
}

void FakeForgeClient::removePullRequest(const PRKey& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(pullRequests_, [&](const PullRequest& stored) { return stored.key.matches(key); });
}

void FakeForgeClient::setActivity(const PRKey& key, PRActivity activity) {
    std::lock_guard lock(mutex_);
    std::erase_if(activities_, [&](const auto& entry) { return entry.first == key; });
    activities_.emplace_back(key, std::move(activity));
}

void FakeForgeClient::removeActivity(const PRKey& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(activities_, [&](const auto& entry) { return entry.first.matches(key); });
}

void FakeForgeClient::setOpenPullRequests(const Source& source, PullRequestListing listing) {
    std::lock_guard lock(mutex_);
    std::erase_if(openListings_, [&](const auto& entry) { return entry.first == source; });
    openListings_.emplace_back(source, std::move(listing));
}

void FakeForgeClient::setClosedPullRequests(const Source& source, std::vector<PullRequest> pullRequests) {
    std::lock_guard lock(mutex_);
    std::erase_if(closedListings_, [&](const auto& entry) { return entry.first == source; });
    closedListings_.emplace_back(source, std::move(pullRequests));
}

// The error stays set and is thrown by each later call that gets through `enter`, until
// `clearFailure`; calls answered by hand do not see it.
void FakeForgeClient::setFailure(Operation operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(operation, std::move(error));
}

void FakeForgeClient::clearFailure(Operation operation) {
    std::lock_guard lock(mutex_);
    failures_.erase(operation);
}

// Calls of this operation are recorded and then wait in `enter`. A failure or data set while they
// wait still takes effect, because both are looked at after the release.
void FakeForgeClient::hold(Operation operation) {
    std::lock_guard lock(mutex_);
    held_.insert(operation);
}

void FakeForgeClient::release(Operation operation) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(operation);
    }
    changed_.notify_all();
}

// Waits without a time limit until at least `count` calls are parked at the same moment; calls
// that have already left no longer count.
void FakeForgeClient::waitUntilHeld(Operation operation, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_[operation] >= count; });
}

// Replaces the whole set, so an empty one turns answering by hand off. Calls already waiting go on
// waiting for their answer.
void FakeForgeClient::answerByHand(std::set<Operation> operations) {
    std::lock_guard lock(mutex_);
    byHand_ = std::move(operations);
}

// Hands out the oldest waiting call that fits and has not been handed out. If the same request
// arrives twice, the first `next` gets the earlier call and the second `next` the later one.
std::shared_ptr<FakeForgeClient::PendingCall> FakeForgeClient::next(Operation operation, const std::string& subject,
                                                                    bool includeClosed) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<PendingCall> found;
    const bool arrived = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        for (const auto& pending : pending_) {
            const Call& call = pending->call;
            if (pending->claimed || pending->settled || call.operation != operation || call.subject != subject)
                continue;
            // Batches of open and of finished pull requests share operation and host, so this flag
            // tells them apart; it is ignored for other operations.
            if (operation == Operation::pullRequests && call.includeClosed != includeClosed) continue;
            found = pending;
            return true;
        }
        return false;
    });
    // After ten seconds the test fails with a message, and the null result is ignored by `reply`
    // and `fail`, so helpers can pass it on unchecked.
    if (!arrived) {
        ADD_FAILURE() << "no call " << static_cast<int>(operation) << " about " << subject << " arrived";
        return nullptr;
    }
    found->claimed = true;
    return found;
}

// The value must hold exactly the type that the waiting method casts to, for instance
// `PullRequestListing` for open pull requests; otherwise its any_cast throws.
void FakeForgeClient::reply(const std::shared_ptr<PendingCall>& call, std::any value) {
    if (!call) return;
    {
        std::lock_guard lock(mutex_);
        call->value = std::move(value);
        call->settled = true;
    }
    changed_.notify_all();
}

void FakeForgeClient::fail(const std::shared_ptr<PendingCall>& call, std::exception_ptr error) {
    if (!call) return;
    {
        std::lock_guard lock(mutex_);
        call->error = std::move(error);
        call->settled = true;
    }
    changed_.notify_all();
}

void FakeForgeClient::answerOpen(const std::string& sourceID, std::vector<PullRequest> pullRequests,
                                 bool truncated) {
    reply(next(Operation::openPullRequests, sourceID), PullRequestListing{std::move(pullRequests), truncated});
}

void FakeForgeClient::answerClosed(const std::string& sourceID, std::vector<PullRequest> pullRequests) {
    reply(next(Operation::closedPullRequests, sourceID), std::move(pullRequests));
}

void FakeForgeClient::answerBatch(const std::string& host, PullRequestBatch batch) {
    reply(next(Operation::pullRequests, host, false), std::move(batch));
}

void FakeForgeClient::answerFinished(const std::string& host, PullRequestBatch batch) {
    reply(next(Operation::pullRequests, host, true), std::move(batch));
}

void FakeForgeClient::answerAction(Operation operation, const std::string& reference) {
    // The methods behind these actions return nothing, so the value is empty: they merely need to
    // learn that an answer came.
    reply(next(operation, reference), std::any());
}

void FakeForgeClient::failNext(Operation operation, const std::string& subject, std::exception_ptr error,
                               bool includeClosed) {
    fail(next(operation, subject, includeClosed), std::move(error));
}

std::size_t FakeForgeClient::waitingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(pending_.begin(), pending_.end(),
                                                  [](const auto& pending) { return !pending->settled; }));
}

// Read when a call starts to wait, so calls already waiting keep their behaviour.
void FakeForgeClient::setIgnoresStop(bool ignores) {
    std::lock_guard lock(mutex_);
    ignoresStop_ = ignores;
}

// Ends each unanswered call with `Cancelled` and makes later calls of the operations answered by
// hand throw at once. Answers already given are left alone, even if their callers have not woken
// yet.
void FakeForgeClient::shutDown() {
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        for (const auto& pending : pending_) {
            if (pending->settled) continue;
            pending->error = std::make_exception_ptr(Cancelled{});
            pending->settled = true;
        }
    }
    changed_.notify_all();
}

// Returns nothing when the operation is not answered by hand, which tells the caller to go on with
// `enter`. The call is recorded here, so passing through both would count it twice.
std::optional<std::any> FakeForgeClient::answeredByHand(const Call& call, const std::stop_token& stopToken) {
    std::unique_lock lock(mutex_);
    if (!byHand_.contains(call.operation)) return std::nullopt;
    if (shutDown_) throw Cancelled{};
    calls_.push_back(call);
    auto pending = std::make_shared<PendingCall>();
    pending->call = call;
    pending_.push_back(pending);
    changed_.notify_all();
    const std::stop_token unstoppable;
    // On a stop the wait returns the predicate's value, so an answer that came in first still
    // wins. Marking the call settled keeps `next` from handing it out and takes it off
    // `waitingCount`.
    if (!changed_.wait(lock, ignoresStop_ ? unstoppable : stopToken, [&] { return pending->settled; })) {
        pending->settled = true;
        throw Cancelled{};
    }
    if (pending->error) std::rethrow_exception(pending->error);
    return pending->value;
}

std::vector<FakeForgeClient::Call> FakeForgeClient::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeForgeClient::callCount(Operation operation) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const Call& call) { return call.operation == operation; }));
}

// Leaves the mutex unlocked on return, so callers lock again before reading stored data. The call
// is recorded first and counts even if it is then cancelled or fails.
void FakeForgeClient::enter(Call call, const std::stop_token& stopToken) {
    const Operation operation = call.operation;
    std::unique_lock lock(mutex_);
    calls_.push_back(std::move(call));
    if (held_.contains(operation)) {
        ++waiting_[operation];
        changed_.notify_all();
        changed_.wait(lock, stopToken, [&] { return !held_.contains(operation); });
        --waiting_[operation];
    }
    // A stop ends the wait above as well, and it takes precedence over a set failure.
    if (stopToken.stop_requested()) throw Cancelled();
    if (const auto failure = failures_.find(operation); failure != failures_.end()) {
        std::rethrow_exception(failure->second);
    }
}

// Takes no lock, so callers must hold `mutex_`. A login for the host comes before the default, and
// with neither the host counts as not authenticated.
std::string FakeForgeClient::loginFor(const std::string& host) const {
    if (const auto found = logins_.find(host); found != logins_.end()) return found->second;
    if (defaultLogin_) return *defaultLogin_;
    throw ForgeError::notAuthenticated(forge_, host);
}

std::string FakeForgeClient::viewerLogin(const std::string& host, std::stop_token stopToken) {
    enter(makeCall(Operation::viewerLogin, host), stopToken);
    std::lock_guard lock(mutex_);
    return loginFor(host);
}

PullRequestListing FakeForgeClient::openPullRequests(const Source& source, std::stop_token stopToken) {
    auto call = makeCall(Operation::openPullRequests, source.id());
    if (auto answer = answeredByHand(call, stopToken)) return std::any_cast<PullRequestListing>(*answer);
    enter(std::move(call), stopToken);
    std::lock_guard lock(mutex_);
    for (const auto& [stored, listing] : openListings_) {
        if (stored == source) return listing;
    }
    return {};
}

PullRequest FakeForgeClient::pullRequest(const PRKey& key, std::stop_token stopToken) {
    enter(makeCall(Operation::pullRequest, key.reference()), stopToken);
    std::lock_guard lock(mutex_);
    for (const auto& stored : pullRequests_) {
        if (stored.key.matches(key)) return stored;
    }
    throw ForgeError::notFound(key);
}

void FakeForgeClient::merge(const PullRequest& pullRequest, std::stop_token stopToken) {
    auto call = makeCall(Operation::merge, pullRequest.key.reference());
    if (answeredByHand(call, stopToken)) return;
    enter(std::move(call), stopToken);
}

void FakeForgeClient::setAutoMerge(const PullRequest& pullRequest, bool enabled, std::stop_token stopToken) {
    auto call = makeCall(Operation::setAutoMerge, pullRequest.key.reference(), enabled);
    if (answeredByHand(call, stopToken)) return;
    enter(std::move(call), stopToken);
}

std::map<PRKey, PRActivity> FakeForgeClient::activity(const std::vector<PullRequest>& pullRequests,
                                                      std::stop_token stopToken) {
    auto call = makeCall(Operation::activity, {});
    call.requests = pullRequests;
    enter(std::move(call), stopToken);
    std::lock_guard lock(mutex_);
    std::map<PRKey, PRActivity> result;
    for (const auto& request : pullRequests) {
        // The first stored match wins, and the result is filed under the requested key, not the
        // stored one. Requests without a match are absent from the map.
        for (const auto& [key, activity] : activities_) {
            if (!key.matches(request.key)) continue;
            result.insert_or_assign(request.key, activity);
            break;
        }
    }
    return result;
}

std::vector<PullRequest> FakeForgeClient::closedPullRequests(const Source& source, Date since,
                                                             std::stop_token stopToken) {
    auto call = makeCall(Operation::closedPullRequests, source.id());
    call.since = since;
    if (auto answer = answeredByHand(call, stopToken)) return std::any_cast<std::vector<PullRequest>>(*answer);
    enter(std::move(call), stopToken);
    std::lock_guard lock(mutex_);
    for (const auto& [stored, pullRequests] : closedListings_) {
        if (!(stored == source)) continue;
        std::vector<PullRequest> result;
        for (const auto& pullRequest : pullRequests) {
            // The limit is inclusive: one closed exactly at `since` is kept, an earlier one is
            // dropped. One without a closing time is kept too.
            if (!pullRequest.closedAt || *pullRequest.closedAt >= since) result.push_back(pullRequest);
        }
        return result;
    }
    return {};
}

PullRequestBatch FakeForgeClient::pullRequests(const std::vector<std::string>& nodeIDs,
                                               const std::string& host, bool includeClosed,
                                               std::stop_token stopToken) {
    auto call = makeCall(Operation::pullRequests, host);
    call.nodeIDs = nodeIDs;
    call.includeClosed = includeClosed;
    if (auto answer = answeredByHand(call, stopToken)) return std::any_cast<PullRequestBatch>(*answer);
    enter(std::move(call), stopToken);
    std::lock_guard lock(mutex_);
    // The login is looked up first, so a host without one throws even when no ids are asked for.
    PullRequestBatch batch{loginFor(host), {}};
    // The result follows the order of the ids: an id given twice yields its pull request twice,
    // and unknown ids are left out.
    for (const auto& id : nodeIDs) {
        for (const auto& stored : pullRequests_) {
            if (stored.nodeID != id || stored.key.host != host) continue;
            if (!includeClosed && stored.state != PRState::open) continue;
            batch.pullRequests.push_back(stored);
        }
    }
    return batch;
}

}  // namespace tarnwell
