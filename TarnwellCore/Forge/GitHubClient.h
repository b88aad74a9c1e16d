#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"
#include "TarnwellCore/Forge/ForgeClient.h"

namespace tarnwell {

// GitHub through its command-line tool: reads with `gh api graphql` (the document on standard input, the
// variables as arguments), merges and auto-merge changes with `gh pr merge`. It makes no network request of
// its own and keeps no state between calls.
class GitHubClient final : public ForgeClient {
  public:
    GitHubClient(std::filesystem::path gh, std::shared_ptr<CommandRunner> runner);

    Forge forge() const noexcept override { return Forge::github; }
    std::shared_ptr<ForgeClient> forWaitingCaller() const override;
    const std::filesystem::path& gh() const noexcept { return gh_; }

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

    // Names GitHub can give an account or organisation: ASCII letters, digits and "-", not starting with "-".
    static bool isValidOwnerName(std::string_view owner);

  private:
    PullRequestListing searchPullRequests(const std::string& searchText, const std::string& host,
                                          const std::string& document, std::stop_token stopToken);
    void runMerge(const PullRequest& pullRequest, std::vector<std::string> arguments,
                  std::stop_token stopToken);

    std::filesystem::path gh_;
    std::shared_ptr<CommandRunner> runner_;
};

}  // namespace tarnwell
