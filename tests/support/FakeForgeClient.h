#pragma once

#include <any>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/ForgeClient.h"

namespace tarnwell {

// An in-memory forge for tests of the services above the forge clients. It answers from what the test
// stored, records every call, can fail any operation, and can hold calls of an operation at a gate so a
// test can act while a call is in flight. For the operations a test answers by hand, each call instead
// waits for its own answer, so the test decides the order in which concurrent calls finish. Thread-safe;
// a held call ends with `Cancelled` when its stop token fires.
class FakeForgeClient : public ForgeClient {
  public:
    enum class Operation {
        viewerLogin,
        openPullRequests,
        pullRequest,
        merge,
        setAutoMerge,
        activity,
        closedPullRequests,
        pullRequests,
    };

    struct Call {
        Operation operation = Operation::viewerLogin;
        // The host (of `viewerLogin` and `pullRequests`), the key's reference or the source id the call was
        // about.
        std::string subject;
        // `setAutoMerge`'s flag.
        bool enabled = false;
        // `activity`'s requests.
        std::vector<PullRequest> requests;
        // `pullRequests`' node ids and whether it asked for finished ones too.
        std::vector<std::string> nodeIDs;
        bool includeClosed = false;
        // `closedPullRequests`' start.
        Date since;
    };

    // A call answered by hand, waiting until the test settles it.
    struct PendingCall {
        Call call;
        bool claimed = false;
        bool settled = false;
        std::any value;
        std::exception_ptr error;
    };

    explicit FakeForgeClient(Forge forge = Forge::github);
    ~FakeForgeClient() override;

    // --- What the forge holds ---

    // The login for every host without one of its own.
    void setViewerLogin(std::string login);
    void setViewerLogin(const std::string& host, std::string login);
    // Found by `pullRequest` for any key that `matches` its key; answered with the stored key.
    void setPullRequest(PullRequest pullRequest);
    void removePullRequest(const PRKey& key);
    // Filed under the key of each request that matches `key`.
    void setActivity(const PRKey& key, PRActivity activity);
    void removeActivity(const PRKey& key);
    void setOpenPullRequests(const Source& source, PullRequestListing listing);
    void setClosedPullRequests(const Source& source, std::vector<PullRequest> pullRequests);

    // Every later call of the operation throws this (until `clearFailure`).
    void setFailure(Operation operation, std::exception_ptr error);
    void clearFailure(Operation operation);

    // --- Gates ---

    // Later calls of the operation wait at the gate until `release` (or their stop token fires).
    void hold(Operation operation);
    void release(Operation operation);
    // Blocks until `count` calls of the operation wait at its gate.
    void waitUntilHeld(Operation operation, std::size_t count = 1);

    // --- Answering by hand ---

    // Later calls of these operations (openPullRequests, closedPullRequests, pullRequests, merge,
    // setAutoMerge) wait until the test answers each one, or their stop token fires.
    void answerByHand(std::set<Operation> operations);
    // Takes an unanswered call of the operation about `subject` that the test has not taken yet, waiting
    // for it; `includeClosed` tells a lookup of finished pull requests from one of open ones. Fails the
    // test (and gives null) when none comes within ten seconds.
    std::shared_ptr<PendingCall> next(Operation operation, const std::string& subject, bool includeClosed = false);
    void reply(const std::shared_ptr<PendingCall>& call, std::any value);
    void fail(const std::shared_ptr<PendingCall>& call, std::exception_ptr error);
    // Take the next call and answer it at once.
    void answerOpen(const std::string& sourceID, std::vector<PullRequest> pullRequests, bool truncated = false);
    void answerClosed(const std::string& sourceID, std::vector<PullRequest> pullRequests);
    // Added pull requests, and finished ones (looked up with includeClosed).
    void answerBatch(const std::string& host, PullRequestBatch batch);
    void answerFinished(const std::string& host, PullRequestBatch batch);
    void answerAction(Operation operation, const std::string& reference);
    void failNext(Operation operation, const std::string& subject, std::exception_ptr error,
                  bool includeClosed = false);
    // Calls answered by hand that are not settled yet.
    std::size_t waitingCount() const;
    // When set, calls keep waiting for their answer even after their stop token fired, like a tool that
    // finishes its work before it notices the signal.
    void setIgnoresStop(bool ignores);
    // Ends every waiting call, and every later one answered by hand, with `Cancelled`, so no worker
    // outlives the test.
    void shutDown();

    // --- What was asked ---

    std::vector<Call> calls() const;
    std::size_t callCount(Operation operation) const;

    // --- ForgeClient ---

    Forge forge() const noexcept override { return forge_; }
    std::string viewerLogin(const std::string& host, std::stop_token stopToken) override;
    PullRequestListing openPullRequests(const Source& source, std::stop_token stopToken) override;
    PullRequest pullRequest(const PRKey& key, std::stop_token stopToken) override;
    void merge(const PullRequest& pullRequest, std::stop_token stopToken) override;
    void setAutoMerge(const PullRequest& pullRequest, bool enabled, std::stop_token stopToken) override;
    std::map<PRKey, PRActivity> activity(const std::vector<PullRequest>& pullRequests,
                                         std::stop_token stopToken) override;
    std::vector<PullRequest> closedPullRequests(const Source& source, Date since,
                                                std::stop_token stopToken) override;
    using ForgeClient::pullRequests;
    PullRequestBatch pullRequests(const std::vector<std::string>& nodeIDs, const std::string& host,
                                  bool includeClosed, std::stop_token stopToken) override;

  private:
    // Records the call, waits at the gate, then throws a stored failure.
    void enter(Call call, const std::stop_token& stopToken);
    // For an operation answered by hand: records the call and waits for its answer. Nothing otherwise.
    std::optional<std::any> answeredByHand(const Call& call, const std::stop_token& stopToken);
    std::string loginFor(const std::string& host) const;

    const Forge forge_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::string> defaultLogin_;
    std::map<std::string, std::string> logins_;
    std::vector<PullRequest> pullRequests_;
    std::vector<std::pair<PRKey, PRActivity>> activities_;
    std::vector<std::pair<Source, PullRequestListing>> openListings_;
    std::vector<std::pair<Source, std::vector<PullRequest>>> closedListings_;
    std::map<Operation, std::exception_ptr> failures_;
    std::set<Operation> held_;
    std::map<Operation, std::size_t> waiting_;
    std::vector<Call> calls_;
    std::set<Operation> byHand_;
    std::vector<std::shared_ptr<PendingCall>> pending_;
    bool ignoresStop_ = false;
    bool shutDown_ = false;
};

}  // namespace tarnwell
