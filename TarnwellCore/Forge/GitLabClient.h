#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"
#include "TarnwellCore/Forge/ForgeClient.h"
#include "TarnwellCore/Forge/GitLabAPI.h"

namespace tarnwell {

// The forge client for GitLab, through `glab api` only: GraphQL for reading, REST for merging. In GitLab's
// words a source's owner is a group's full path, a pull request is a merge request, its number is the iid
// within the project and its node id the merge request's global id.
//
// Every limit and retry lives inside one call: pages of 100 and at most 10 pages or requests, batches of 8
// (6 with closed ones, 7 for activity), dropping optional fields the server lacks, halving a batch GitLab
// finds too complex. Nothing is kept between calls, so one client serves concurrent callers.
class GitLabClient final : public ForgeClient {
  public:
    static constexpr int maximumRequests = 10;
    static constexpr std::size_t openBatchSize = 8;
    static constexpr std::size_t closedBatchSize = 6;
    static constexpr std::size_t activityBatchSize = 7;

    GitLabClient(std::filesystem::path glab, std::shared_ptr<CommandRunner> runner);

    Forge forge() const noexcept override { return Forge::gitlab; }
    std::shared_ptr<ForgeClient> forWaitingCaller() const override;
    const std::filesystem::path& glab() const noexcept { return api_.glab(); }

    std::string viewerLogin(const std::string& host, std::stop_token stopToken) override;

    // The group's open merge requests authored by the viewer, in the server's order and without removing
    // duplicates. Stops after 10 pages; `truncated` then says whether GitLab had more.
    PullRequestListing openPullRequests(const Source& source, std::stop_token stopToken) override;

    // Reads as open whatever GitLab holds: the query asks for no state.
    PullRequest pullRequest(const PRKey& key, std::stop_token stopToken) override;

    void merge(const PullRequest& pullRequest, std::stop_token stopToken) override;
    void setAutoMerge(const PullRequest& pullRequest, bool enabled, std::stop_token stopToken) override;

    // Pull requests whose node id is not a merge-request global id get no entry.
    std::map<PRKey, PRActivity> activity(const std::vector<PullRequest>& pullRequests,
                                         std::stop_token stopToken) override;

    // Merged and closed merge requests of the group, newest closing time first, at most 10 requests.
    std::vector<PullRequest> closedPullRequests(const Source& source, Date since,
                                                std::stop_token stopToken) override;

    // Ids that are not merge-request global ids are dropped; results keep the order of the ids.
    PullRequestBatch pullRequests(const std::vector<std::string>& nodeIDs, const std::string& host,
                                  bool includeClosed, std::stop_token stopToken) override;
    using ForgeClient::pullRequests;

  private:
    gitlab::GitLabAPI api_;
};

}  // namespace tarnwell
