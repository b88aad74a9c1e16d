/*
 * Turns the active watches and the added pull requests into one batch of requests per forge host,
 * then asks that host's client for the viewer and the activity. Building copies what a fetch needs
 * into each group, so fetching reads the group alone. While building, `groups`, `requestsByNumber`
 * and `groupIndex` grow in step and refer to each other by position, because their vectors may
 * move their elements as they grow.
 */
#include "TarnwellCore/Watch/PollGroup.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <unordered_map>

namespace tarnwell {

PullRequest pollRequest(const Watch& watch) {
    PullRequest request;
    request.key = watch.key;
    request.nodeID = watch.nodeID;
    request.title = watch.title;
    request.url = watch.url;
    request.updatedAt = watch.createdAt;
    request.createdAt = watch.createdAt;
    return request;
}

std::vector<PollGroup> buildPollGroups(const std::vector<Watch>& watches,
                                       const std::vector<AddedPullRequest>& added,
                                       const std::map<Forge, std::shared_ptr<ForgeClient>>& clients,
                                       const CachedViewerLookup& cachedViewer) {
    std::vector<PollGroup> groups;
    // Per group, its requests by pull-request number: keys that match share the number, so looking for a
    // request already made costs the few requests of that number, not all of the host's.
    std::vector<std::unordered_multimap<std::int64_t, std::size_t>> requestsByNumber;
    std::map<ForgeHost, std::size_t> groupIndex;
    // Gives the position of the host's group, making it on first sight. A missing or null client
    // gives nothing, before the viewer is looked up or a group is added.
    auto ensureGroup = [&](const PRKey& key) -> std::optional<std::size_t> {
        const ForgeHost host = ForgeHost::of(key);
        if (const auto existing = groupIndex.find(host); existing != groupIndex.end())
            return existing->second;
        const auto client = clients.find(key.forge);
        if (client == clients.end() || !client->second) return std::nullopt;
        PollGroup group;
        group.host = host;
        group.client = client->second;
        if (cachedViewer) group.cachedViewer = cachedViewer(host);
        groups.push_back(std::move(group));
        requestsByNumber.emplace_back();
        groupIndex.emplace(host, groups.size() - 1);
        return groups.size() - 1;
    };
    const auto isRequested = [&](std::size_t index, const PRKey& key, bool exactly) {
        const auto [begin, end] = requestsByNumber[index].equal_range(key.number);
        return std::any_of(begin, end, [&](const auto& entry) {
            const PRKey& requested = groups[index].requests[entry.second].key;
            return exactly ? requested == key : requested.matches(key);
        });
    };
    const auto request = [&](std::size_t index, PullRequest pullRequest) {
        // Entered before the push, so the current size is the position the request is about to
        // take: with two requests stored, the third is entered as 2.
        requestsByNumber[index].emplace(pullRequest.key.number, groups[index].requests.size());
        groups[index].requests.push_back(std::move(pullRequest));
    };

    // Watches go before added pull requests, so that an added one finds the watch's request and
    // makes none. Two watches with equal keys both enter `watchIDs` but share one request.
    for (const auto& watch : watches) {
        if (watch.state != WatchState::active) continue;
        const auto index = ensureGroup(watch.key);
        if (!index) continue;
        groups[*index].watchIDs.push_back(watch.id);
        if (!isRequested(*index, watch.key, true)) request(*index, pollRequest(watch));
    }
    for (const auto& record : added) {
        const auto index = ensureGroup(record.key);
        if (!index) continue;
        groups[*index].addedKeys.push_back(record.key);
        // A looser match than for watches: any request whose key `matches` this one will do, while
        // the added key itself is still listed above.
        if (!isRequested(*index, record.key, false)) request(*index, record.placeholder());
    }
    return groups;
}

PollResult fetchPollGroup(const PollGroup& group, std::stop_token stop) {
    PollResult result;
    try {
        result.viewer =
            group.cachedViewer ? *group.cachedViewer : group.client->viewerLogin(group.host.host, stop);
    } catch (const std::exception&) {
        // A group without a viewer is skipped for the pass, so its activity is not asked for.
        return result;
    }
    try {
        result.activity = group.client->activity(group.requests, stop);
    } catch (const std::exception&) {
        // The viewer is still worth caching; the group waits for the next pass.
    }
    return result;
}

}  // namespace tarnwell
