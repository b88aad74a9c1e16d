/*
 * Parks calls to a forge client until a test settles them. An operation that can be answered fills
 * in a `Call` and hands it to `await`, which records it and blocks the calling thread; the test
 * thread finds it with `next` and settles it with `reply` or `fail`. The recorded calls and both
 * flags are guarded by one mutex, and one condition variable announces new calls as well as
 * settled ones. Results travel as `std::any`, so an answer must have exactly the type the
 * operation casts to. The remaining operations throw at once and leave no record.
 */
#include "tests/TarnwellCore/ListStore/ControlledForgeClient.h"

#include <gtest/gtest.h>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell::testing {

// `shutDown` may have run already; a second run finds every call settled and skips it.
ControlledForgeClient::~ControlledForgeClient() {
    shutDown();
}

std::shared_ptr<ControlledForgeClient::Call> ControlledForgeClient::next(const std::string& operation,
                                                                         const std::string& target) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<Call> found;
    // The condition is tested before the first sleep, so a call that arrived earlier is found at
    // once. The scan runs in order of arrival, so the oldest match is taken.
    const bool arrived = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        for (const auto& call : calls_) {
            // A settled call may be one that was stopped and has nobody waiting for it. Skipping
            // claimed calls lets two identical calls go to two separate `next` calls.
            if (!call->claimed && !call->settled && call->operation == operation && call->target == target) {
                found = call;
                return true;
            }
        }
        return false;
    });
    if (!arrived) {
        // The failure does not throw; the null result is ignored by `reply` and `fail`, so the
        // test reports the missing call and carries on.
        ADD_FAILURE() << "no call " << operation << " " << target << " arrived";
        return nullptr;
    }
    found->claimed = true;
    return found;
}

void ControlledForgeClient::reply(const std::shared_ptr<Call>& call, std::any value) {
    if (!call) return;
    {
        std::lock_guard lock(mutex_);
        call->value = std::move(value);
        call->settled = true;
    }
    // Threads in `next` and in `await` sleep on the same condition variable, so all are woken;
    // waking just one could pick a thread whose condition is still false.
    changed_.notify_all();
}

// The error must not be null: `await` rethrows only a set pointer and would otherwise return an
// empty value, on which the casts throw `std::bad_any_cast`.
void ControlledForgeClient::fail(const std::shared_ptr<Call>& call, std::exception_ptr error) {
    if (!call) return;
    {
        std::lock_guard lock(mutex_);
        call->error = std::move(error);
        call->settled = true;
    }
    changed_.notify_all();
}

void ControlledForgeClient::answerOpen(const std::string& sourceID, std::vector<PullRequest> pullRequests,
                                       bool truncated) {
    reply(next("open", sourceID), PullRequestListing{std::move(pullRequests), truncated});
}

void ControlledForgeClient::answerClosed(const std::string& sourceID, std::vector<PullRequest> pullRequests) {
    reply(next("closed", sourceID), std::move(pullRequests));
}

void ControlledForgeClient::answerBatch(const std::string& host, PullRequestBatch batch) {
    reply(next("pullRequests", host), std::move(batch));
}

void ControlledForgeClient::answerFinished(const std::string& host, PullRequestBatch batch) {
    reply(next("finished", host), std::move(batch));
}

void ControlledForgeClient::answerAction(const std::string& operation, const std::string& reference) {
    // Nothing reads the value of an action, so an empty one is enough to let it return.
    reply(next(operation, reference), std::any());
}

void ControlledForgeClient::failNext(const std::string& operation, const std::string& target,
                                     std::exception_ptr error) {
    fail(next(operation, target), std::move(error));
}

std::size_t ControlledForgeClient::callCount(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& call : calls_) count += call->operation == operation ? 1 : 0;
    return count;
}

std::vector<ControlledForgeClient::Call> ControlledForgeClient::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> copies;
    for (const auto& call : calls_) copies.push_back(*call);
    return copies;
}

std::size_t ControlledForgeClient::waitingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    // Calls taken with `next` but not yet answered count as waiting too.
    for (const auto& call : calls_) count += call->settled ? 0 : 1;
    return count;
}

void ControlledForgeClient::setIgnoresStop(bool ignores) {
    std::lock_guard lock(mutex_);
    // `await` reads this once as it starts to wait, so calls already waiting keep the behaviour
    // they began with.
    ignoresStop_ = ignores;
}

void ControlledForgeClient::shutDown() {
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the loop: a call is either already recorded and settled
        // below, or it enters `await` later and sees the flag.
        shutDown_ = true;
        for (const auto& call : calls_) {
            if (call->settled) continue;
            call->error = std::make_exception_ptr(Cancelled{});
            call->settled = true;
        }
    }
    changed_.notify_all();
}

std::any ControlledForgeClient::await(std::shared_ptr<Call> call, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (shutDown_) throw Cancelled{};
    calls_.push_back(call);
    changed_.notify_all();
    // A default-made token has no stop state, so waiting on it ends only when the call is settled.
    const std::stop_token unstoppable;
    // The wait returns false only if the stop came while the call was unsettled; if an answer is
    // already there, the answer wins.
    if (!changed_.wait(lock, ignoresStop_ ? unstoppable : stop, [&] { return call->settled; })) {
        // Nobody waits for this call any more. Marking it settled hides it from `next` and takes
        // it out of `waitingCount`.
        call->settled = true;
        throw Cancelled{};
    }
    if (call->error) std::rethrow_exception(call->error);
    // Returns a copy, so the recorded call keeps its value for `calls`.
    return call->value;
}

std::string ControlledForgeClient::viewerLogin(const std::string&, std::stop_token) {
    throw ForgeError::commandFailed("not used by the list store");
}

PullRequestListing ControlledForgeClient::openPullRequests(const Source& source, std::stop_token stopToken) {
    auto call = std::make_shared<Call>();
    call->operation = "open";
    call->target = source.id();
    return std::any_cast<PullRequestListing>(await(call, stopToken));
}

PullRequest ControlledForgeClient::pullRequest(const PRKey& key, std::stop_token) {
    throw ForgeError::notFound(key);
}

void ControlledForgeClient::merge(const PullRequest& pullRequest, std::stop_token stopToken) {
    auto call = std::make_shared<Call>();
    call->operation = "merge";
    call->target = pullRequest.key.reference();
    // Only the waiting and a possible exception matter; the returned value is dropped.
    await(call, stopToken);
}

void ControlledForgeClient::setAutoMerge(const PullRequest& pullRequest, bool enabled,
                                         std::stop_token stopToken) {
    auto call = std::make_shared<Call>();
    call->operation = "setAutoMerge";
    call->target = pullRequest.key.reference();
    call->enabled = enabled;
    await(call, stopToken);
}

std::map<PRKey, PRActivity> ControlledForgeClient::activity(const std::vector<PullRequest>&,
                                                            std::stop_token) {
    throw ForgeError::commandFailed("not used by the list store");
}

std::vector<PullRequest> ControlledForgeClient::closedPullRequests(const Source& source, Date since,
                                                                   std::stop_token stopToken) {
    auto call = std::make_shared<Call>();
    call->operation = "closed";
    call->target = source.id();
    call->since = since;
    return std::any_cast<std::vector<PullRequest>>(await(call, stopToken));
}

PullRequestBatch ControlledForgeClient::pullRequests(const std::vector<std::string>& nodeIDs,
                                                     const std::string& host, bool includeClosed,
                                                     std::stop_token stopToken) {
    auto call = std::make_shared<Call>();
    // Two names for one method let a test answer a fetch of finished pull requests while another
    // fetch for the same host still waits.
    call->operation = includeClosed ? "finished" : "pullRequests";
    call->target = host;
    call->nodeIDs = nodeIDs;
    call->includeClosed = includeClosed;
    return std::any_cast<PullRequestBatch>(await(call, stopToken));
}

}  // namespace tarnwell::testing
