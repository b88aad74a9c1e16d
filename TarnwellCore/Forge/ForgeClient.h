#pragma once

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/PullRequestBatch.h"
#include "TarnwellCore/Forge/PullRequestListing.h"
#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Model/Source.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// The one way the rest of the system reaches a forge; one implementation per forge, running that forge's
// command-line tool. Implementations keep no state between calls, so one client serves any number of
// concurrent callers.
//
// Every operation but `forge()` blocks the calling thread while the tool runs and may throw `ForgeError`.
// The command runner's own errors pass through unchanged: `tarnwell::Cancelled` when `stopToken` is
// triggered (the tool is killed), `CommandRunnerError` when the tool cannot be started, runs too long or
// writes too much.
class ForgeClient {
  public:
    virtual ~ForgeClient() = default;

    virtual Forge forge() const noexcept = 0;

    // A copy of this client for one request that someone waits on (an agent's add or watch): all its tool
    // runs together end within the shorter limit of its command runner, counted from this call, so the
    // request is answered before the agent gives up on it. Null when the client has no such limit.
    virtual std::shared_ptr<ForgeClient> forWaitingCaller() const { return nullptr; }

    // Login of the account the tool is signed in with on exactly this host.
    virtual std::string viewerLogin(const std::string& host, std::stop_token stopToken) = 0;

    // The viewer's open pull requests in repositories of the source's owner on the source's host. The
    // listing says when the client stopped at its page limit with more results left.
    virtual PullRequestListing openPullRequests(const Source& source, std::stop_token stopToken) = 0;

    // The current record of one pull request. It does not ask for the state: `state` reads open and
    // `closedAt` is absent whatever the forge holds. Unknown or invisible keys fail with `notFound`.
    virtual PullRequest pullRequest(const PRKey& key, std::stop_token stopToken) = 0;

    // Returns once the tool has accepted the merge.
    virtual void merge(const PullRequest& pullRequest, std::stop_token stopToken) = 0;

    // Switches the forge's own auto-merge on or off.
    virtual void setAutoMerge(const PullRequest& pullRequest, bool enabled, std::stop_token stopToken) = 0;

    // Activity of each given pull request that the forge still returns; deleted or invisible ones have no
    // entry, which is not a failure.
    virtual std::map<PRKey, PRActivity> activity(const std::vector<PullRequest>& pullRequests,
                                                 std::stop_token stopToken) = 0;

    // The viewer's pull requests under the source's owner merged or closed at or after `since`, newest
    // closing time first (`closedOrder`).
    virtual std::vector<PullRequest> closedPullRequests(const Source& source, Date since,
                                                        std::stop_token stopToken) = 0;

    // The viewer's login on the host and the pull requests with these node ids; ids that no longer resolve
    // are skipped. Merged and closed ones only with `includeClosed`. An empty id list still gives the login.
    virtual PullRequestBatch pullRequests(const std::vector<std::string>& nodeIDs, const std::string& host,
                                          bool includeClosed, std::stop_token stopToken) = 0;

    // Open pull requests only. (Implementations that override the four-argument form hide this one; call it
    // through a `ForgeClient&` or add `using ForgeClient::pullRequests;`.)
    PullRequestBatch pullRequests(const std::vector<std::string>& nodeIDs, const std::string& host,
                                  std::stop_token stopToken) {
        return pullRequests(nodeIDs, host, false, std::move(stopToken));
    }
};

}  // namespace tarnwell
