#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The text `gh api graphql` prints for one page of a pull-request search: `count` open pull requests in
// repositories of `owner`, every field the app reads filled in as GitHub fills it. The same arguments give
// the same bytes, so a list fetched twice is unchanged. With `changedEvery` above 0, each pull request whose
// place in the page divides by it ends its title with `changedSuffix`: the list after those pull requests
// changed.
namespace tarnwell::bench {

inline std::string isoDate(std::int64_t unixSeconds) {
    char text[32];
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

inline std::string searchReply(const std::string& owner, int count, std::int64_t now, int firstNumber = 1,
                               int changedEvery = 0, const std::string& changedSuffix = {}) {
    static const char* const rollups[] = {"SUCCESS", "FAILURE", "PENDING", "SUCCESS"};
    static const char* const decisions[] = {"APPROVED", "REVIEW_REQUIRED", "CHANGES_REQUESTED", "APPROVED"};
    std::string text = R"({"data":{"search":{"pageInfo":{"hasNextPage":false,"endCursor":null},"nodes":[)";
    for (int i = 0; i < count; ++i) {
        const int number = firstNumber + i;
        const std::string repo = owner + "/service-" + std::to_string(i % 7);
        const std::string n = std::to_string(number);
        if (i > 0) text += ',';
        text +=
            R"({"id":"PR_kwDO)" + owner + n + R"(","number":)" + n +
            R"(,"title":"Make the request path faster and keep its errors readable, step )" + n +
            (changedEvery > 0 && i % changedEvery == 0 ? changedSuffix : std::string()) +
            R"(","url":"https://github.com/)" + repo + "/pull/" + n + R"(","isDraft":)" +
            (i % 11 == 0 ? "true" : "false") + R"(,"createdAt":")" + isoDate(now - 86400 * 3 - i * 600) +
            R"(","updatedAt":")" + isoDate(now - 3600 - i * 300) + R"(","author":{"login":")" +
            (i % 5 == 0 ? "colleague" : "me") + R"("},"repository":{"nameWithOwner":")" + repo +
            R"(","viewerDefaultMergeMethod":"SQUASH","autoMergeAllowed":true,"owner":{"avatarUrl":"https://avatars.githubusercontent.com/u/1?v=4"}},)"
            R"("reviewDecision":")" +
            decisions[i % 4] + R"(","mergeable":")" + (i % 13 == 0 ? "CONFLICTING" : "MERGEABLE") +
            R"(","mergeStateStatus":"CLEAN","autoMergeRequest":)" +
            (i % 9 == 0 ? R"({"enabledAt":"2026-01-01T00:00:00Z","mergeMethod":"SQUASH"})" : "null") +
            R"(,"latestOpinionatedReviews":{"nodes":[{"state":"APPROVED","author":{"login":"reviewer"}}]},)"
            R"("reviewThreads":{"nodes":[{"isResolved":true},{"isResolved":)" +
            (i % 3 == 0 ? "false" : "true") +
            R"(}]},"commits":{"nodes":[{"commit":{"statusCheckRollup":{"state":")" + rollups[i % 4] +
            R"("}}}]}})";
    }
    text += "]}}}";
    return text;
}

}  // namespace tarnwell::bench
