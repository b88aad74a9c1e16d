/*
 * Serves forge requests by running GitHub's `gh` tool through a command runner. Reads go through
 * `graphQL`, which sends a query, sorts failed runs from usable replies and decodes the result;
 * callers then check the remaining errors and map nodes to records. Searches follow cursors page
 * by page, lookups by node id go in batches, and merging uses `gh pr merge`. No method here
 * changes a member, so calls share nothing but the runner and the tool's path.
 */
#include "TarnwellCore/Forge/GitHubClient.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <unordered_set>

#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/Forge/ForgeReplyChecks.h"
#include "TarnwellCore/Forge/GitHubGraphQL.h"
#include "TarnwellCore/Forge/GitHubMapping.h"
#include "TarnwellCore/Forge/GitHubQueries.h"
#include "TarnwellCore/JSON/ISO8601.h"

namespace tarnwell {

namespace {

using github::ErrorTolerance;
using github::GraphQLError;
using github::GraphQLResponse;

// One GraphQL call: `gh api graphql --hostname <host> -F query=@- <variables>`, the document on standard
// input. A failed run whose reply holds only errors the caller tolerates is returned as a reply; any other
// failed run is translated from gh's error output.
// `quickly`, when given, decodes a successful reply first; when it answers nothing the reply is decoded
// whole.
template <class Data>
using QuickDecoder = std::function<std::optional<GraphQLResponse<Data>>(std::string_view)>;

template <class Data>
GraphQLResponse<Data> graphQL(CommandRunner& runner, const std::filesystem::path& gh, const std::string& host,
                              const std::string& document, const std::vector<std::string>& variables,
                              const ErrorTolerance& tolerating, std::stop_token stopToken,
                              const QuickDecoder<Data>& quickly = nullptr) {
    // `query=@-` makes gh read the query from standard input, where `document` is sent, so the
    // query text does not appear among the arguments.
    std::vector<std::string> arguments{"api", "graphql", "--hostname", host, "-F", "query=@-"};
    arguments.insert(arguments.end(), variables.begin(), variables.end());
    const CommandResult result = runner.run(gh, arguments, document, std::move(stopToken));

    if (result.exitCode != 0) {
        // An empty `tolerating` means no error is acceptable, so each failed run goes straight to
        // the translation below.
        if (tolerating) {
            try {
                auto response = github::decodeResponse<Data>(result.stdout);
                // The emptiness test matters because `all_of` is true for an empty list; without
                // it, a failed run that reports no GraphQL errors would pass as a reply.
                if (!response.errors.empty() &&
                    std::all_of(response.errors.begin(), response.errors.end(), tolerating)) {
                    return response;
                }
            } catch (const DecodingError&) {
                // Not a reply: the error output says what went wrong.
            }
        }
        throw github::translateError(result, host);
    }
    if (quickly) {
        if (auto response = quickly(result.stdout)) return std::move(*response);
    }
    // Callers deal in `ForgeError`, so a decoding failure is converted here and keeps its text.
    try {
        return github::decodeResponse<Data>(result.stdout);
    } catch (const DecodingError& error) {
        throw ForgeError::decoding(error.what());
    }
}

// Where the hits sit in a search reply. The array has static storage, so the span over it stays
// valid.
constexpr std::string_view searchNodesPathKeys[] = {"data", "search", "nodes"};
constexpr std::span<const std::string_view> searchNodesPath(searchNodesPathKeys);

// `-f` sends a value as a plain string, and the repeated `ids[]` key makes gh build an array: ids
// A and B become `-f ids[]=A -f ids[]=B`.
std::vector<std::string> idVariables(std::vector<std::string>::const_iterator begin,
                                     std::vector<std::string>::const_iterator end) {
    std::vector<std::string> variables;
    for (auto it = begin; it != end; ++it) {
        variables.push_back("-f");
        variables.push_back("ids[]=" + *it);
    }
    return variables;
}

ForgeError nodeCountMismatch(std::size_t expected, std::size_t got) {
    return ForgeError::decoding("expected " + std::to_string(expected) + " nodes, got " +
                                std::to_string(got));
}

// Passed as the tolerance when one pull request is looked up, so that a missing one becomes
// `notFound` instead of a failed command.
bool isNotFound(const GraphQLError& error) {
    return error.type == "NOT_FOUND";
}

// An absent method equals neither constant and falls through to `--merge`, as does any method
// other than squash or rebase.
std::string methodFlag(const std::optional<MergeMethod>& method) {
    if (method == MergeMethod::squash) return "--squash";
    if (method == MergeMethod::rebase) return "--rebase";
    return "--merge";
}

}  // namespace

GitHubClient::GitHubClient(std::filesystem::path gh, std::shared_ptr<CommandRunner> runner)
    : gh_(std::move(gh)), runner_(std::move(runner)) {}

// The new client keeps the same tool path but takes the runner made for a waiting caller. A runner
// that offers none makes the result null.
std::shared_ptr<ForgeClient> GitHubClient::forWaitingCaller() const {
    auto runner = runner_->forWaitingCaller();
    if (!runner) return nullptr;
    return std::make_shared<GitHubClient>(gh_, std::move(runner));
}

// The owner is pasted into a search text, where a space or colon would start another term. So
// "my-org" passes, while "a org:b", "-x" and the empty name are refused. The explicit ranges keep
// the test to ASCII whatever the locale.
bool GitHubClient::isValidOwnerName(std::string_view owner) {
    if (owner.empty() || owner.front() == '-') return false;
    return std::all_of(owner.begin(), owner.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string GitHubClient::viewerLogin(const std::string& host, std::stop_token stopToken) {
    auto response = graphQL<github::ViewerData>(*runner_, gh_, host, github::viewerQuery(), {}, nullptr,
                                                std::move(stopToken));
    // The call tolerates no errors, and any that came with a successful run are dealt with before
    // the data is read.
    github::checkRemainingErrors(response.errors);
    if (!response.data) throw ForgeError::decoding("missing viewer login");
    return cappedText(std::move(response.data->viewer.login), forgetext::nameLimit);
}

PullRequestListing GitHubClient::openPullRequests(const Source& source, std::stop_token stopToken) {
    if (!isValidOwnerName(source.owner)) throw ForgeError::invalidOwner(Forge::github, source.owner);
    return searchPullRequests("is:pr is:open author:@me org:" + source.owner + " archived:false", source.host,
                              github::openSearchQuery(), std::move(stopToken));
}

std::vector<PullRequest> GitHubClient::closedPullRequests(const Source& source, Date since,
                                                          std::stop_token stopToken) {
    if (!isValidOwnerName(source.owner)) throw ForgeError::invalidOwner(Forge::github, source.owner);
    // GitHub's search takes whole seconds; the filter below applies the exact time.
    const Date wholeSecond = Date::fromUnixSeconds(std::floor(since.unixSeconds()));
    // Rounding down widens the search, so nothing is lost: for a `since` of 100.7 s the search
    // starts at 100 s, and a hit closed at 100.3 s is removed by the loop below.
    const std::string searchText = "is:pr is:closed author:@me org:" + source.owner +
                                   " archived:false closed:>=" + iso8601String(wholeSecond);
    auto listing =
        searchPullRequests(searchText, source.host, github::closedSearchQuery(), std::move(stopToken));

    std::vector<PullRequest> closed;
    for (auto& pr : listing.pullRequests) {
        if (pr.state != PRState::open && pr.closedAt && *pr.closedAt >= since)
            closed.push_back(std::move(pr));
    }
    // The search's own order is not relied on; `closedOrder` puts the newest closing time first.
    std::stable_sort(closed.begin(), closed.end(), closedOrder);
    return closed;
}

PullRequestListing GitHubClient::searchPullRequests(const std::string& searchText, const std::string& host,
                                                    const std::string& document, std::stop_token stopToken) {
    PullRequestListing listing;
    // Results can shift between two page requests and show the same pull request twice. The first
    // copy is kept.
    std::unordered_set<PRKey> seen;
    // Empty for the first page, which therefore sends no `after` variable.
    std::optional<std::string> cursor;
    for (int page = 0;; ++page) {
        std::vector<std::string> variables{"-f", "q=" + searchText};
        if (cursor) {
            variables.push_back("-f");
            variables.push_back("after=" + *cursor);
        }
        // A page can hold thousands of pull requests: they are mapped one by one as the reply is read, so the
        // page never stands as a whole document tree. A reply that does not read that way is decoded whole,
        // which reports its failure as before. They wait in a deque, which never holds a list twice while it
        // grows, and go into the listing at its exact size.
        std::deque<PullRequest> mapped;
        // Tells the two decoding routes apart: true means `mapped` already holds the page, false
        // means the nodes must be mapped from the decoded reply.
        bool mappedAll = false;
        // Captures by reference are fine because the decoder is used only within this turn of the
        // loop. Each hit is mapped into `mapped` as it is read.
        const QuickDecoder<github::SearchData> streaming = [&](std::string_view text) {
            mapped.clear();
            auto response = github::decodeStreamingResponse<github::SearchData>(
                text, searchNodesPath,
                [&](JSONValue&& element) { return github::mapSearchHit(element, host, mapped); });
            mappedAll = response.has_value();
            return response;
        };
        // The stop token is copied, not moved, because later pages need it too.
        auto response = graphQL<github::SearchData>(*runner_, gh_, host, document, variables, nullptr,
                                                    stopToken, streaming);
        github::checkRemainingErrors(response.errors);
        if (!response.data) throw ForgeError::decoding("missing search results");

        if (!mappedAll) {
            // A streaming attempt that gave up may have left some hits behind; clearing them stops
            // the page from being mixed with its own partial copy.
            mapped.clear();
            for (auto& node : response.data->nodes) {
                if (node) mapped.push_back(github::makePullRequest(std::move(*node), host));
            }
        }
        listing.pullRequests.reserve(listing.pullRequests.size() + mapped.size());
        // Popping each element once it is handled releases the deque's storage as the listing
        // fills. The key is copied into `seen` before the record is moved away.
        for (; !mapped.empty(); mapped.pop_front()) {
            if (seen.insert(mapped.front().key).second)
                listing.pullRequests.push_back(std::move(mapped.front()));
        }

        const auto& pageInfo = response.data->pageInfo;
        // Without a cursor there is nothing to continue from, so the search ends here even if
        // `hasNextPage` is set.
        if (!pageInfo.hasNextPage || !pageInfo.endCursor) return listing;
        // `page` counts from zero, so `page + 1` is the number of pages fetched. This comes after
        // the test for a next page, so a search that ends exactly on the last allowed page is not
        // marked truncated.
        if (page + 1 == github::maximumSearchPages) {
            // More hits exist than one search may fetch; callers must not read the list as complete.
            listing.truncated = true;
            return listing;
        }
        cursor = pageInfo.endCursor;
    }
}

PullRequest GitHubClient::pullRequest(const PRKey& key, std::stop_token stopToken) {
    // The repository is split at its first slash, "acme/site" into owner "acme" and name "site".
    // Without a slash no such repository can exist, so the tool is not run.
    const auto slash = key.repo.find('/');
    if (slash == std::string::npos) throw ForgeError::notFound(key);
    // `-F` lets gh send the number as an integer, while `-f` keeps owner and name as strings even
    // when they look like numbers.
    const std::vector<std::string> variables{
        "-f", "owner=" + key.repo.substr(0, slash),   "-f", "name=" + key.repo.substr(slash + 1),
        "-F", "number=" + std::to_string(key.number),
    };
    auto response = graphQL<github::RepositoryData>(*runner_, gh_, key.host, github::pullRequestQuery(),
                                                    variables, isNotFound, std::move(stopToken));
    github::checkRemainingErrors(response.errors, isNotFound);
    if (!response.data || !response.data->pullRequest) throw ForgeError::notFound(key);
    PullRequest found = github::makePullRequest(std::move(*response.data->pullRequest), key.host);
    // The record's key comes from the reply, so it is compared with the requested one before the
    // caller gets it.
    checkAnswersRequest(found, key);
    return found;
}

void GitHubClient::runMerge(const PullRequest& pullRequest, std::vector<std::string> arguments,
                            std::stop_token stopToken) {
    // `gh pr merge` gets no standard input. Its output is not read on success: exit code zero is
    // all that counts as accepted.
    const CommandResult result = runner_->run(gh_, arguments, std::nullopt, std::move(stopToken));
    if (result.exitCode != 0) throw github::translateError(result, pullRequest.key.host);
}

void GitHubClient::merge(const PullRequest& pullRequest, std::stop_token stopToken) {
    // The full URL names host, repository and number at once, so gh needs no local checkout to
    // find the pull request.
    runMerge(pullRequest,
             {"pr", "merge", pullRequest.url.absoluteString(), methodFlag(pullRequest.defaultMergeMethod)},
             std::move(stopToken));
}

void GitHubClient::setAutoMerge(const PullRequest& pullRequest, bool enabled, std::stop_token stopToken) {
    // Switching off needs neither a merge method nor the repository's permission, so it comes
    // before that check.
    if (!enabled) {
        runMerge(pullRequest, {"pr", "merge", pullRequest.url.absoluteString(), "--disable-auto"},
                 std::move(stopToken));
        return;
    }
    // Judged from the record passed in, not from a fresh query, so a refusal costs no tool run.
    if (!pullRequest.autoMergeAllowed) throw ForgeError::autoMergeNotAllowed(pullRequest.key);
    runMerge(pullRequest,
             {"pr", "merge", pullRequest.url.absoluteString(), "--auto",
              methodFlag(pullRequest.defaultMergeMethod)},
             std::move(stopToken));
}

std::map<PRKey, PRActivity> GitHubClient::activity(const std::vector<PullRequest>& pullRequests,
                                                   std::stop_token stopToken) {
    // Hosts in order of first appearance; per host, every key that carries a node id.
    std::vector<std::string> hosts;
    // Host, then node id, then keys. An id maps to a list because the input may hold it more than
    // once; it is then asked for once and answered for each key.
    std::map<std::string, std::map<std::string, std::vector<PRKey>>> keysByIDByHost;
    for (const auto& pr : pullRequests) {
        auto [it, inserted] = keysByIDByHost.try_emplace(pr.key.host);
        if (inserted) hosts.push_back(pr.key.host);
        it->second[pr.nodeID].push_back(pr.key);
    }

    std::map<PRKey, PRActivity> result;
    for (const auto& host : hosts) {
        const auto& keysByID = keysByIDByHost[host];
        // The map's keys are the distinct ids in ascending order.
        std::vector<std::string> ids;
        for (const auto& [id, keys] : keysByID) ids.push_back(id);

        // Each turn covers the half-open range from `start` to `end`. If the batch size were 50,
        // 120 ids would go out as 0–50, 50–100 and 100–120.
        for (std::size_t start = 0; start < ids.size(); start += github::nodeBatchSize) {
            const std::size_t end = std::min(ids.size(), start + github::nodeBatchSize);
            const auto variables = idVariables(ids.begin() + start, ids.begin() + end);
            auto response = graphQL<github::NodesData>(*runner_, gh_, host, github::activityQuery(),
                                                       variables, github::isTolerableNodeError, stopToken);
            github::checkRemainingErrors(response.errors, github::isTolerableNodeError);
            // A named empty list lets `nodes` bind by reference without a copy. A reply without
            // data then counts as zero nodes and fails the check below.
            const std::vector<std::optional<github::ActivityNode>> none;
            const auto& nodes = response.data ? response.data->nodes : none;
            // Nodes are paired with ids by position alone, so a reply of another length could
            // credit activity to the wrong pull request.
            if (nodes.size() != end - start) throw nodeCountMismatch(end - start, nodes.size());

            for (std::size_t i = 0; i < nodes.size(); ++i) {
                // An empty slot is a pull request GitHub no longer returns. It gets no entry, but
                // still holds its place in the count.
                if (!nodes[i]) continue;
                PRActivity activity = github::makeActivity(*nodes[i]);
                checkMappedActivity(activity, host);
                for (const auto& key : keysByID.at(ids[start + i])) result.insert_or_assign(key, activity);
            }
        }
    }
    return result;
}

PullRequestBatch GitHubClient::pullRequests(const std::vector<std::string>& nodeIDs, const std::string& host,
                                            bool includeClosed, std::stop_token stopToken) {
    // The batch loop would not run for an empty list and the login would stay unset, so it is
    // fetched by its own query.
    if (nodeIDs.empty()) return PullRequestBatch{viewerLogin(host, std::move(stopToken)), {}};

    PullRequestBatch batch;
    for (std::size_t start = 0; start < nodeIDs.size(); start += github::nodeBatchSize) {
        const std::size_t end = std::min(nodeIDs.size(), start + github::nodeBatchSize);
        const auto variables = idVariables(nodeIDs.begin() + start, nodeIDs.begin() + end);
        auto response =
            graphQL<github::PullRequestNodesData>(*runner_, gh_, host, github::pullRequestNodesQuery(),
                                                  variables, github::isTolerableNodeError, stopToken);
        github::checkRemainingErrors(response.errors, github::isTolerableNodeError);
        if (!response.data) throw ForgeError::decoding("missing pull request nodes");
        auto& nodes = response.data->nodes;
        if (nodes.size() != end - start) throw nodeCountMismatch(end - start, nodes.size());
        // Each batch reply repeats the viewer; the first one is enough.
        if (start == 0) batch.viewer = cappedText(response.data->viewer.login, forgetext::nameLimit);

        for (auto& node : nodes) {
            if (!node) continue;
            // Checked even when closed ones are wanted, so a record without a known state is not
            // passed on.
            if (!node->state) throw ForgeError::decoding("missing pull request state");
            if (!includeClosed && *node->state != "OPEN") continue;
            // Records follow the order of the given ids, with skipped ones leaving no gap.
            batch.pullRequests.push_back(github::makePullRequest(std::move(*node), host));
        }
    }
    return batch;
}

}  // namespace tarnwell
