#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/Forge/GitHubActivityNode.h"
#include "TarnwellCore/Forge/GitHubActor.h"
#include "TarnwellCore/Forge/GitHubCommitNode.h"
#include "TarnwellCore/Forge/GitHubNodesData.h"
#include "TarnwellCore/Forge/GitHubPullRequestNode.h"
#include "TarnwellCore/Forge/GitHubPullRequestNodesData.h"
#include "TarnwellCore/Forge/GitHubRepositoryData.h"
#include "TarnwellCore/Forge/GitHubSearchData.h"
#include "TarnwellCore/Forge/GitHubViewerData.h"
#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PullRequest.h"

// The pure mappings from the shapes GitHub's GraphQL replies decode into onto the shared records. The reply
// shapes, one header each, come with it.
namespace tarnwell::github {

// Roll-up state to CI status: SUCCESS passes, FAILURE and ERROR fail, PENDING and EXPECTED are pending;
// absent and anything else give none.
CIStatus ciStatus(const std::optional<std::string>& rollupState);

// The sentence that says why the pull request cannot merge yet, or nothing. Review rules come first.
std::optional<std::string> mergeBlocker(const std::optional<std::string>& mergeStateStatus,
                                        ReviewDecision review, CIStatus ci);

// `host` is the host the query ran for; the key carries it normalised.
PullRequest makePullRequest(const PullRequestNode& node, std::string_view host);
// The same, taking the node's texts over.
PullRequest makePullRequest(PullRequestNode&& node, std::string_view host);

// One element of a search's node list as it is read: left out when null or not a pull request (an object
// without "id"), otherwise decoded and mapped onto the end of `into`. False when it does not decode or map;
// the caller then decodes the whole reply, which reports the failure with its path.
bool mapSearchHit(const JSONValue& element, std::string_view host, std::deque<PullRequest>& into);

PRActivity makeActivity(const ActivityNode& node);

}  // namespace tarnwell::github
