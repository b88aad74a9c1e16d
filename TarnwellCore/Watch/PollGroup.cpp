#include "TarnwellCore/Watch/PollGroup.h"

#include <algorithm>
#include <exception>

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
    auto ensureGroup = [&](const PRKey& key) -> PollGroup* {
        const ForgeHost host = ForgeHost::of(key);
        const auto existing = std::find_if(groups.begin(), groups.end(),
                                           [&](const PollGroup& group) { return group.host == host; });
        if (existing != groups.end()) return &*existing;
        const auto client = clients.find(key.forge);
        if (client == clients.end() || !client->second) return nullptr;
        PollGroup group;
        group.host = host;
        group.client = client->second;
        if (cachedViewer) group.cachedViewer = cachedViewer(host);
        groups.push_back(std::move(group));
        return &groups.back();
    };

    for (const auto& watch : watches) {
        if (watch.state != WatchState::active) continue;
        PollGroup* group = ensureGroup(watch.key);
        if (group == nullptr) continue;
        group->watchIDs.push_back(watch.id);
        const bool requested =
            std::any_of(group->requests.begin(), group->requests.end(),
                        [&](const PullRequest& request) { return request.key == watch.key; });
        if (!requested) group->requests.push_back(pollRequest(watch));
    }
    for (const auto& record : added) {
        PollGroup* group = ensureGroup(record.key);
        if (group == nullptr) continue;
        group->addedKeys.push_back(record.key);
        const bool requested =
            std::any_of(group->requests.begin(), group->requests.end(),
                        [&](const PullRequest& request) { return request.key.matches(record.key); });
        if (!requested) group->requests.push_back(record.placeholder());
    }
    return groups;
}

PollResult fetchPollGroup(const PollGroup& group, std::stop_token stop) {
    PollResult result;
    try {
        result.viewer =
            group.cachedViewer ? *group.cachedViewer : group.client->viewerLogin(group.host.host, stop);
    } catch (const std::exception&) {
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
