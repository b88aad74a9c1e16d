#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/ForgeClient.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Watch/ForgeHost.h"

namespace tarnwell {

// What one poll pass asks of one forge host: a snapshot taken before the fetch, so the fetch can run with
// the engine unlocked.
struct PollGroup {
    ForgeHost host;
    // The engine's client for the forge when the group was built.
    std::shared_ptr<ForgeClient> client;
    // Active watches on this host, in watch-list order.
    std::vector<std::string> watchIDs;
    // Added pull requests on this host, in added-list order.
    std::vector<PRKey> addedKeys;
    // One request per pull request: a watched one through its watch, so a pull request that is both
    // watched and added costs nothing extra.
    std::vector<PullRequest> requests;
    // The viewer login already known for the host; the fetch then skips asking for it.
    std::optional<std::string> cachedViewer;
};

// What the fetch of one group brought back. Without a viewer or without activity the group is skipped for
// the pass.
struct PollResult {
    std::optional<std::string> viewer;
    std::optional<std::map<PRKey, PRActivity>> activity;

    friend bool operator==(const PollResult&, const PollResult&) = default;
};

using PollResults = std::map<ForgeHost, PollResult>;
using CachedViewerLookup = std::function<std::optional<std::string>(const ForgeHost&)>;

// The request that stands for a watched pull request: only its key and node id matter to the forge; the
// rest is a well-formed placeholder.
PullRequest pollRequest(const Watch& watch);

// One group per forge host, in the order hosts first occur among the active watches, then among the added
// pull requests. A forge without a client gets no group: its watches and added pull requests wait.
std::vector<PollGroup> buildPollGroups(const std::vector<Watch>& watches,
                                       const std::vector<AddedPullRequest>& added,
                                       const std::map<Forge, std::shared_ptr<ForgeClient>>& clients,
                                       const CachedViewerLookup& cachedViewer);

// Asks the group's forge for the viewer (unless cached) and then the activity of its requests. Failures
// are absorbed into absent parts of the result; a stop kills the running tool and counts as a failure.
PollResult fetchPollGroup(const PollGroup& group, std::stop_token stop);

}  // namespace tarnwell
