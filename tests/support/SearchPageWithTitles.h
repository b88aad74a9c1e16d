#pragma once

#include <cstddef>
#include <string>

#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell::testing {

// One page of a pull-request search as `gh api graphql` prints it: `count` open pull requests of
// acme/service, each title `titleBytes` long, for a stand-in `gh` that answers with outsized texts.
inline std::string searchPageWithTitles(int count, std::size_t titleBytes) {
    std::string title;
    while (title.size() < titleBytes) title += "Make the request path faster ";
    title.resize(titleBytes);
    const std::string now = iso8601String(Date::now());
    std::string page = R"({"data":{"search":{"pageInfo":{"hasNextPage":false,"endCursor":null},"nodes":[)";
    for (int number = 1; number <= count; ++number) {
        const std::string n = std::to_string(number);
        if (number > 1) page += ',';
        page +=
            R"({"id":"PR_)" + n + R"(","number":)" + n + R"(,"title":")" + title +
            R"(","url":"https://github.com/acme/service/pull/)" + n + R"(","isDraft":false,"createdAt":")" +
            now + R"(","updatedAt":")" + now +
            R"(","author":{"login":"me"},"repository":{"nameWithOwner":"acme/service",)"
            R"("viewerDefaultMergeMethod":"SQUASH","autoMergeAllowed":true},)"
            R"("reviewDecision":"APPROVED","mergeable":"MERGEABLE","mergeStateStatus":"CLEAN",)"
            R"("autoMergeRequest":null,"latestOpinionatedReviews":{"nodes":[]},"reviewThreads":{"nodes":[]},)"
            R"("commits":{"nodes":[{"commit":{"statusCheckRollup":{"state":"SUCCESS"}}}]}})";
    }
    return page + "]}}}";
}

}  // namespace tarnwell::testing
