/*
 * Implements the forge operations for GitLab on top of GitLabAPI. The listings first ask for the
 * viewer's username, then page through a group's merge requests; lookups by ID and activity polls
 * send batches whose results are matched by alias. Replies are decoded into the small local
 * shapes, then mapped to the shared model. Queries that select merge request fields run through
 * withFieldRetry, with one FieldSupport kept for the whole operation, and batched ones through
 * withComplexitySplit. Every request gets the caller's stop token.
 */
#include "TarnwellCore/Forge/GitLabClient.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/Forge/ForgeReplyChecks.h"
#include "TarnwellCore/Forge/GitLabActivityMapping.h"
#include "TarnwellCore/Forge/GitLabMapping.h"
#include "TarnwellCore/Forge/GitLabQueries.h"
#include "TarnwellCore/Forge/GitLabRetries.h"
#include "TarnwellCore/JSON/ISO8601.h"

namespace tarnwell {

namespace {

using gitlab::FieldSupport;
using gitlab::FinishedMergeRequests;
using gitlab::MergeRequestNode;

// Shapes of the `data` members the operations read.
struct ViewerData {
    // Empty when GitLab sees no signed-in user, which viewerLogin reports as a missing sign-in.
    std::optional<gitlab::Username> currentUser;
};

// Paging goes on only if there is a next page and a cursor to reach it.
struct PageInfo {
    bool hasNextPage = false;
    std::optional<std::string> endCursor;
};

struct Connection {
    PageInfo pageInfo;
    std::vector<MergeRequestNode> nodes;
};

struct GroupData {
    struct Group {
        Connection mergeRequests;
    };
    // Empty when the path names no group that GitLab returns; callers turn that into notAGroup.
    std::optional<Group> group;
};

struct FinishedGroupData {
    // Keyed by the name of each kind of finished merge request, as one query asks for several
    // lists at once. Every member under the group must decode as a Connection.
    std::optional<std::map<std::string, Connection>> group;
};

struct ProjectData {
    struct Project {
        std::optional<MergeRequestNode> mergeRequest;
    };
    // Either level can be empty, the project or the merge request in it; both end as "not found".
    std::optional<Project> project;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses the template, so the unnamed
// namespace is closed for these and opened again afterwards. Inner shapes come before the outer
// ones that read them.
template <>
ViewerData fromJSON<ViewerData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return ViewerData{.currentUser = r.optional<gitlab::Username>("currentUser")};
}

template <>
PageInfo fromJSON<PageInfo>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return PageInfo{.hasNextPage = r.required<bool>("hasNextPage"),
                    .endCursor = r.optional<std::string>("endCursor")};
}

template <>
Connection fromJSON<Connection>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return Connection{
        .pageInfo = r.required<PageInfo>("pageInfo"),
        .nodes = r.required<std::vector<MergeRequestNode>>("nodes"),
    };
}

template <>
GroupData::Group fromJSON<GroupData::Group>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return GroupData::Group{.mergeRequests = r.required<Connection>("mergeRequests")};
}

template <>
GroupData fromJSON<GroupData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return GroupData{.group = r.optional<GroupData::Group>("group")};
}

template <>
FinishedGroupData fromJSON<FinishedGroupData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return FinishedGroupData{.group = r.optional<std::map<std::string, Connection>>("group")};
}

template <>
ProjectData::Project fromJSON<ProjectData::Project>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return ProjectData::Project{.mergeRequest = r.optional<MergeRequestNode>("mergeRequest")};
}

template <>
ProjectData fromJSON<ProjectData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return ProjectData{.project = r.optional<ProjectData::Project>("project")};
}

namespace {

ForgeError notAGroup(const Source& source) {
    return ForgeError::commandFailed(source.owner + " is not a GitLab group on " + source.host +
                                     " (sources must be groups)");
}

// Cuts the items into runs of at most size, in order: 5 items with size 2 give runs of 2, 2 and 1.
// No items give no runs. The size must be above 0, or the loop would not advance.
template <class T>
std::vector<std::vector<T>> chunked(const std::vector<T>& items, std::size_t size) {
    std::vector<std::vector<T>> chunks;
    for (std::size_t start = 0; start < items.size(); start += size) {
        const auto end = std::min(items.size(), start + size);
        chunks.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                            items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

}  // namespace

GitLabClient::GitLabClient(std::filesystem::path glab, std::shared_ptr<CommandRunner> runner)
    : api_(std::move(glab), std::move(runner)) {}

// The new client shares nothing but the glab path and works with the runner meant for waiting
// callers. Null means that the runner offers none.
std::shared_ptr<ForgeClient> GitLabClient::forWaitingCaller() const {
    auto runner = api_.runner()->forWaitingCaller();
    if (!runner) return nullptr;
    return std::make_shared<GitLabClient>(api_.glab(), std::move(runner));
}

std::string GitLabClient::viewerLogin(const std::string& host, std::stop_token stopToken) {
    const auto data =
        api_.graphQL<ViewerData>(host, std::string(gitlab::viewerQuery), {}, std::move(stopToken));
    // The request itself succeeded here, so a missing user is the only sign that nobody is signed
    // in.
    if (!data.currentUser) throw ForgeError::notAuthenticated(Forge::gitlab, host);
    return cappedText(data.currentUser->username, forgetext::nameLimit);
}

// Fetches the viewer's open merge requests in the group page by page, at most maximumRequests
// pages, and marks the listing as truncated if more remain. The stop token is copied into each
// call rather than moved, as later pages and retries need it too.
PullRequestListing GitLabClient::openPullRequests(const Source& source, std::stop_token stopToken) {
    const std::string viewer = viewerLogin(source.host, stopToken);
    PullRequestListing listing;
    // Declared outside the loop so that all pages share it and a later page does not start afresh.
    FieldSupport fields;
    std::optional<std::string> after;
    for (int page = 1;; ++page) {
        gitlab::GraphQLVariables variables{{"fullPath", source.owner}, {"username", viewer}};
        // The first page goes out without a cursor.
        if (after) variables.emplace("after", *after);
        const auto data = gitlab::withFieldRetry(fields, [&](const FieldSupport& current) {
            return api_.graphQL<GroupData>(source.host, gitlab::openMergeRequestsQuery(current), variables,
                                           stopToken);
        });
        if (!data.group) throw notAGroup(source);
        const Connection& connection = data.group->mergeRequests;
        for (const auto& node : connection.nodes) {
            listing.pullRequests.push_back(gitlab::mapMergeRequest(node, source.host));
        }
        // A next page without a cursor ends the loop as well: the next request would have no
        // "after" and fetch the first page again.
        if (!connection.pageInfo.hasNextPage || !connection.pageInfo.endCursor) break;
        // Tested only once another page is known to exist. With a limit of 3, a third page that is
        // the last one leaves the listing complete; if a fourth exists, it is truncated.
        if (page == maximumRequests) {
            // More exist than we fetch; the caller must not read absence from this list as closure.
            listing.truncated = true;
            break;
        }
        // Copied out, because connection points into data, which ends with this pass.
        after = connection.pageInfo.endCursor;
    }
    return listing;
}

// Collects the viewer's merge requests finished at or after since. Each request asks for one page
// of every kind still pending; a kind has its own cursor and leaves the list when its pages run
// out.
std::vector<PullRequest> GitLabClient::closedPullRequests(const Source& source, Date since,
                                                          std::stop_token stopToken) {
    const std::string viewer = viewerLogin(source.host, stopToken);
    std::vector<FinishedMergeRequests> pending(gitlab::allFinishedMergeRequests.begin(),
                                               gitlab::allFinishedMergeRequests.end());
    std::map<FinishedMergeRequests, std::string> cursors;
    // Keys already in the result. A merge request can turn up again on a later page or under
    // another kind, and the first one found is kept.
    std::set<PRKey> taken;
    std::vector<PullRequest> result;
    FieldSupport fields;

    // The limit counts requests, not pages: two pending kinds and a limit of 3 allow up to 6
    // pages. When it is reached, the result is what has been gathered so far.
    for (int requests = 0; !pending.empty() && requests < maximumRequests; ++requests) {
        gitlab::GraphQLVariables variables{{"fullPath", source.owner}, {"username", viewer}};
        for (const auto kind : pending) {
            const std::string name(gitlab::rawValue(kind));
            // GitLab has no closing-time filter, so closed ones are asked for by update time with a minute's
            // slack; each record's closedAt is then held to the exact bound below.
            const Date bound = kind == FinishedMergeRequests::closed ? since.addingSeconds(-60) : since;
            variables.emplace(name + "Since", iso8601String(bound));
            // A kind has a cursor only after its first page.
            if (const auto cursor = cursors.find(kind); cursor != cursors.end()) {
                variables.emplace(name + "Cursor", cursor->second);
            }
        }
        const auto data = gitlab::withFieldRetry(fields, [&](const FieldSupport& current) {
            return api_.graphQL<FinishedGroupData>(
                source.host, gitlab::finishedMergeRequestsQuery(pending, current), variables, stopToken);
        });
        if (!data.group) throw notAGroup(source);

        std::vector<FinishedMergeRequests> stillPending;
        for (const auto kind : pending) {
            const std::string name(gitlab::rawValue(kind));
            const auto found = data.group->find(name);
            // Every kind asked for must be answered. An absent list is an error, as taking it for
            // an empty one would hide finished merge requests.
            if (found == data.group->end()) throw ForgeError::decoding("missing " + name + " merge requests");
            const Connection& connection = found->second;
            for (const auto& node : connection.nodes) {
                PullRequest pr = gitlab::mapMergeRequest(node, source.host);
                // Applies the exact bound. With since at 12:00:00, closed ones are asked for from
                // 11:59:00, so one closed at 11:59:30 arrives and is dropped here, while one
                // closed at exactly 12:00:00 stays.
                if (pr.state == PRState::open || !pr.closedAt || *pr.closedAt < since) continue;
                // Comes after the filter, so only accepted records claim a key, and before the
                // move, which would leave pr.key unusable.
                if (!taken.insert(pr.key).second) continue;
                result.push_back(std::move(pr));
            }
            if (connection.pageInfo.hasNextPage && connection.pageInfo.endCursor) {
                cursors[kind] = *connection.pageInfo.endCursor;
                stillPending.push_back(kind);
            }
        }
        // Only kinds with another page go into the next query; the loop ends when none is left.
        pending = std::move(stillPending);
    }
    // The result holds pages of different kinds in turn, so the order can only be set at the end.
    std::stable_sort(result.begin(), result.end(), closedOrder);
    return result;
}

PullRequest GitLabClient::pullRequest(const PRKey& key, std::stop_token stopToken) {
    // The iid is the number within the project, not the global ID, so it needs the project path
    // beside it.
    const gitlab::GraphQLVariables variables{{"fullPath", key.repo}, {"iid", std::to_string(key.number)}};
    FieldSupport fields;
    const auto data = gitlab::withFieldRetry(fields, [&](const FieldSupport& current) {
        return api_.graphQL<ProjectData>(key.host, gitlab::mergeRequestQuery(current), variables, stopToken);
    });
    if (!data.project || !data.project->mergeRequest) throw ForgeError::notFound(key);
    PullRequest found = gitlab::mapMergeRequest(*data.project->mergeRequest, key.host);
    // Compares against the key that was asked for, before the result reaches the caller.
    checkAnswersRequest(found, key);
    return found;
}

void GitLabClient::merge(const PullRequest& pullRequest, std::stop_token stopToken) {
    const PRKey& key = pullRequest.key;
    // The reply is not read, so the caller learns of a failure only through the exception and has
    // to fetch the merge request to see its new state.
    api_.rest(key.host, "PUT", gitlab::mergeRequestPath(key.repo, key.number) + "/merge", {},
              std::move(stopToken));
}

// Enabling uses the same endpoint as merge; only the parameters make it wait for the pipeline
// instead of merging at once. Disabling has an endpoint of its own.
void GitLabClient::setAutoMerge(const PullRequest& pullRequest, bool enabled, std::stop_token stopToken) {
    const PRKey& key = pullRequest.key;
    const std::string path = gitlab::mergeRequestPath(key.repo, key.number);
    if (enabled) {
        // Both parameters ask for the same thing, so a server that knows only one of the names
        // still gets the request.
        api_.rest(key.host, "PUT", path + "/merge", {"auto_merge=true", "merge_when_pipeline_succeeds=true"},
                  std::move(stopToken));
    } else {
        api_.rest(key.host, "POST", path + "/cancel_merge_when_pipeline_succeeds", {}, std::move(stopToken));
    }
}

// Looks up merge requests by global ID and returns those in an accepted state, together with the
// viewer. IDs that GitLab does not answer are left out without an error.
PullRequestBatch GitLabClient::pullRequests(const std::vector<std::string>& nodeIDs, const std::string& host,
                                            bool includeClosed, std::stop_token stopToken) {
    std::vector<std::string> ids;
    // The IDs become part of the query text, as no variables are sent, so anything that is not a
    // merge request ID is dropped first.
    std::copy_if(nodeIDs.begin(), nodeIDs.end(), std::back_inserter(ids),
                 [](const std::string& id) { return gitlab::isMergeRequestGlobalID(id); });
    // With nothing to look up there is no batch to learn the viewer from, so it takes a request of
    // its own.
    if (ids.empty()) return PullRequestBatch{.viewer = viewerLogin(host, stopToken), .pullRequests = {}};

    std::optional<std::string> viewer;
    std::vector<PullRequest> found;
    FieldSupport fields;
    // Without includeClosed only "opened" passes.
    const auto accepted = [includeClosed](const std::string& state) {
        if (state == "opened") return true;
        return includeClosed && (state == "merged" || state == "closed");
    };
    // Works on whatever span it is given. Nothing is added to found until the query has succeeded,
    // so a query that throws leaves no partial results behind.
    const auto lookUp = [&](std::span<const std::string> batch) {
        const std::vector<std::string> batchIDs(batch.begin(), batch.end());
        const auto data = gitlab::withFieldRetry(fields, [&](const FieldSupport& current) {
            return api_.graphQL<gitlab::MergeRequestsByIDData>(
                host, gitlab::mergeRequestsByIDQuery(batchIDs, includeClosed, current), {}, stopToken);
        });
        if (!data.currentUser) throw ForgeError::notAuthenticated(Forge::gitlab, host);
        // The first answer sets the viewer; later batches must have a user too but do not replace
        // it.
        if (!viewer) viewer = cappedText(data.currentUser->username, forgetext::nameLimit);
        for (std::size_t i = 0; i < batchIDs.size(); ++i) {
            // Aliases count from 0 within this span, not across all IDs, so i must index batchIDs.
            const auto node = data.mergeRequests.find(gitlab::mergeRequestAlias(i));
            if (node == data.mergeRequests.end()) continue;
            // The state decides whether the record is accepted, so a record without one fails the
            // lookup instead of being dropped unseen.
            if (!node->second.state) throw ForgeError::decoding("missing merge request state");
            if (!accepted(*node->second.state)) continue;
            found.push_back(gitlab::mapMergeRequest(node->second, host));
        }
    };
    // The batch size depends on includeClosed, as does the query. The temporary list of batches
    // lives until the loop ends, so the spans stay valid.
    for (const auto& batch : chunked(ids, includeClosed ? closedBatchSize : openBatchSize)) {
        gitlab::withComplexitySplit(std::span<const std::string>(batch), lookUp);
    }
    return PullRequestBatch{.viewer = viewer.value_or(std::string()), .pullRequests = std::move(found)};
}

// Polls the activity of many merge requests, grouped by host because each query goes to one host.
// Merge requests that get no answer are missing from the map, so callers must not expect an entry
// for every input.
std::map<PRKey, PRActivity> GitLabClient::activity(const std::vector<PullRequest>& pullRequests,
                                                   std::stop_token stopToken) {
    // Hosts in the order they first occur; pull requests keep their order within a host.
    std::vector<std::pair<std::string, std::vector<PullRequest>>> hosts;
    for (const auto& pr : pullRequests) {
        if (!gitlab::isMergeRequestGlobalID(pr.nodeID)) continue;
        auto host = std::find_if(hosts.begin(), hosts.end(),
                                 [&](const auto& entry) { return entry.first == pr.key.host; });
        // The iterator is taken from insert, since growing the vector can invalidate older ones.
        if (host == hosts.end()) host = hosts.insert(hosts.end(), {pr.key.host, {}});
        host->second.push_back(pr);
    }

    std::map<PRKey, PRActivity> result;
    for (const auto& [host, members] : hosts) {
        // Gives the lambda a named reference to the structured binding, which not every compiler
        // captures through a plain [&].
        const auto poll = [&, &host = host](std::span<const PullRequest> batch) {
            std::vector<std::string> ids;
            // Keeps the order of the batch, so that alias i in the answer belongs to batch[i].
            for (const auto& pr : batch) ids.push_back(pr.nodeID);
            const auto data =
                api_.graphQL<gitlab::ActivityData>(host, gitlab::activityQuery(ids), {}, stopToken);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto node = data.find(gitlab::mergeRequestAlias(i));
                if (node == data.end() || !node->second) continue;
                // The key comes from the request, as the activity itself carries none. If the
                // input repeats a key, the later answer replaces the earlier one.
                result.insert_or_assign(batch[i].key, gitlab::mapActivity(*node->second, host));
            }
        };
        for (const auto& batch : chunked(members, activityBatchSize)) {
            gitlab::withComplexitySplit(std::span<const PullRequest>(batch), poll);
        }
    }
    return result;
}

}  // namespace tarnwell
