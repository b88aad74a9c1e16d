// What `gh` prints, read by the GitHub client: the input's first byte chooses the operation (and the host),
// the rest is the script of gh's replies (see ScriptedRunner). Whatever gh prints, an operation returns or
// throws ForgeError, never anything else. What it returns holds only pull requests of GitHub on the host
// asked, each surviving its file form (see checkPullRequest); a listing holds each key once; closed pull
// requests are finished, closed at or after the time asked and in closing order; activity is keyed by the
// pull requests asked for. Apart from the client, every reply to a search decodes the same way through the
// streaming reader (mapped hit by hit) as through the whole-document reader.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/GitHubGraphQL.h"
#include "TarnwellCore/Forge/GitHubMapping.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "tests/fuzz/support/ForgeRepliesDriver.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

constexpr std::string_view searchPathKeys[] = {"data", "search", "nodes"};

// The streaming reader and the whole-document reader agree on a search page.
void checkSearchDecoders(const std::string& text, std::string_view host) {
    std::deque<PullRequest> streamed;
    std::optional<github::GraphQLResponse<github::SearchData>> quick;
    try {
        quick = github::decodeStreamingResponse<github::SearchData>(
            text, searchPathKeys, [&](JSONValue&& element) { return github::mapSearchHit(element, host, streamed); });
    } catch (const DecodingError&) {
        // The streaming reader may give up on text that isn't JSON at all.
    }
    std::optional<github::GraphQLResponse<github::SearchData>> whole;
    try {
        whole = github::decodeResponse<github::SearchData>(text);
    } catch (const DecodingError&) {
    }
    if (!quick) return;
    FUZZ_CHECK(whole.has_value(), "only the streaming reader read " + fuzz::quoted(text));
    std::vector<PullRequest> mapped;
    if (whole->data) {
        for (auto& node : whole->data->nodes) {
            if (node) mapped.push_back(github::makePullRequest(*node, host));
        }
    }
    FUZZ_CHECK(quick->data.has_value() == whole->data.has_value(), "the readers disagree on data in " + fuzz::quoted(text));
    FUZZ_CHECK(std::vector<PullRequest>(streamed.begin(), streamed.end()) == mapped,
               "the readers map different pull requests from " + fuzz::quoted(text));
    if (quick->data) {
        FUZZ_CHECK(quick->data->pageInfo.hasNextPage == whole->data->pageInfo.hasNextPage &&
                       quick->data->pageInfo.endCursor == whole->data->pageInfo.endCursor,
                   "the readers disagree on the page in " + fuzz::quoted(text));
    }
    FUZZ_CHECK(quick->errors.size() == whole->errors.size(), "the readers disagree on errors in " + fuzz::quoted(text));
}

const fuzz::ForgeRepliesTarget target{
    .forge = Forge::github,
    .host = "github.com",
    .otherHost = "GHE.example.com:8443",
    .owner = "octo",
    .project = "octo/widgets",
    .activityIDs = {"PR_a", "PR_b", "PR_a"},
    .batchIDs = {"PR_a", "PR_b"},
    .actionID = "PR_c",
    .openKeysUnique = true,
    .closedKeysUnique = false,
    .makeClient = [](std::shared_ptr<CommandRunner> runner) -> std::unique_ptr<ForgeClient> {
        return std::make_unique<GitHubClient>("/usr/bin/gh", std::move(runner));
    },
    .afterwards =
        [](unsigned operation, const std::string& host, const fuzz::ScriptedRunner& runner) {
            const bool searched = operation == 1 || operation == 2;
            if (!searched) return;
            const std::string normalized = Source::normalizedHost(host);
            for (const std::string& output : runner.outputs()) checkSearchDecoders(output, normalized);
        },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::runForgeReplies(target, data, size);
    return 0;
}
