#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/ForgeClient.h"

namespace tarnwell::testing {

// A forge client whose every call waits until the test answers it, so a test decides the order in which
// concurrent calls finish. Calls honour their stop token: a stopped call ends with `Cancelled`.
class ControlledForgeClient : public ForgeClient {
  public:
    // One call as the store made it.
    struct Call {
        std::string operation;  // "open", "closed", "pullRequests", "merge", "setAutoMerge"
        // The source id for "open" and "closed", the host for "pullRequests", the key's reference otherwise.
        std::string target;
        std::vector<std::string> nodeIDs;
        bool includeClosed = false;
        bool enabled = false;
        Date since;

        // Settled by the test.
        bool settled = false;
        bool claimed = false;
        std::any value;
        std::exception_ptr error;
    };

    explicit ControlledForgeClient(Forge forge) : forge_(forge) {}
    ~ControlledForgeClient() override;

    // Waits for an unanswered call of the operation on the target that the test has not taken yet.
    // Fails the test (and returns null) when none comes within a few seconds.
    std::shared_ptr<Call> next(const std::string& operation, const std::string& target);
    // Answers a call taken with `next`.
    void reply(const std::shared_ptr<Call>& call, std::any value);
    void fail(const std::shared_ptr<Call>& call, std::exception_ptr error);

    // Takes the next call and answers it at once.
    void answerOpen(const std::string& sourceID, std::vector<PullRequest> pullRequests,
                    bool truncated = false);
    void answerClosed(const std::string& sourceID, std::vector<PullRequest> pullRequests);
    // Added pull requests ("pullRequests") and finished ones ("finished", fetched with include-closed).
    void answerBatch(const std::string& host, PullRequestBatch batch);
    void answerFinished(const std::string& host, PullRequestBatch batch);
    void answerAction(const std::string& operation, const std::string& reference);
    void failNext(const std::string& operation, const std::string& target, std::exception_ptr error);

    // Every call made so far, answered or not.
    std::size_t callCount(const std::string& operation) const;
    std::vector<Call> calls() const;
    // Calls not answered yet.
    std::size_t waitingCount() const;

    // When set, calls keep waiting for their answer even after their stop token fired, like a tool that
    // finishes its work before it notices the signal.
    void setIgnoresStop(bool ignores);

    // Ends every waiting call, and every later one, with `Cancelled`, so no worker outlives the test.
    void shutDown();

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
    PullRequestBatch pullRequests(const std::vector<std::string>& nodeIDs, const std::string& host,
                                  bool includeClosed, std::stop_token stopToken) override;
    using ForgeClient::pullRequests;

  private:
    std::any await(std::shared_ptr<Call> call, const std::stop_token& stop);

    Forge forge_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::shared_ptr<Call>> calls_;
    bool shutDown_ = false;
    bool ignoresStop_ = false;
};

}  // namespace tarnwell::testing
