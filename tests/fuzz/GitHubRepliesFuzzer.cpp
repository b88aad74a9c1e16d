// What `gh` prints, read by the GitHub client: the input's first byte chooses the operation (and the host),
// the rest is the script of gh's replies (see ScriptedRunner). Whatever gh prints, an operation returns or
// throws ForgeError, never anything else. What it returns holds only pull requests of GitHub on the host
// asked, each surviving its file form (see checkPullRequest); a listing holds each key once; closed pull
// requests are finished, closed at or after the time asked and in closing order; activity is keyed by the
// pull requests asked for. Apart from the client, every reply to a search decodes the same way through the
// streaming reader (mapped hit by hit) as through the whole-document reader.

#include <algorithm>
#include <typeinfo>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/GitHubGraphQL.h"
#include "TarnwellCore/Forge/GitHubMapping.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "tests/fuzz/support/ForgeChecks.h"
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

PullRequest asked(std::int64_t number, std::string nodeID, const std::string& host) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, host, "octo/widgets", number);
    pr.nodeID = std::move(nodeID);
    pr.url = pr.key.webURL();
    pr.autoMergeAllowed = true;
    return pr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char choice = data[0];
    const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string host = (choice & 0x80) ? "GHE.example.com:8443" : "github.com";
    const std::string normalized = Source::normalizedHost(host);
    const std::string what = "operation " + std::to_string(choice & 7) + ", script " + fuzz::quoted(script);
    auto runner = std::make_shared<fuzz::ScriptedRunner>(script);
    GitHubClient client("/usr/bin/gh", runner);
    const Source source(Forge::github, host, "octo");
    const Date since = Date::fromUnixSeconds(1714557600.5);  // 2024-05-01T10:00:00.5Z

    try {
        switch (choice & 7) {
            case 0: {
                const std::string login = client.viewerLogin(host, {});
                (void)login;
                break;
            }
            case 1: {
                const PullRequestListing listing = client.openPullRequests(source, {});
                std::set<PRKey> keys;
                for (const auto& pr : listing.pullRequests) {
                    fuzz::checkPullRequest(pr, Forge::github, host, what);
                    FUZZ_CHECK(keys.insert(pr.key).second, "a key listed twice, " + what);
                }
                break;
            }
            case 2: {
                const auto closed = client.closedPullRequests(source, since, {});
                for (const auto& pr : closed) {
                    fuzz::checkPullRequest(pr, Forge::github, host, what);
                    FUZZ_CHECK(pr.isFinished() && pr.closedAt && *pr.closedAt >= since,
                               "an open or earlier pull request among the closed ones, " + what);
                }
                FUZZ_CHECK(std::is_sorted(closed.begin(), closed.end(), closedOrder), "closed ones out of order, " + what);
                break;
            }
            case 3: {
                const PRKey key(Forge::github, host, "octo/widgets", 42);
                fuzz::checkPullRequest(client.pullRequest(key, {}), Forge::github, host, what);
                break;
            }
            case 4: {
                const std::vector<PullRequest> prs{asked(1, "PR_a", host), asked(2, "PR_b", host),
                                                   asked(3, "PR_a", host)};
                const auto activity = client.activity(prs, {});
                for (const auto& [key, item] : activity) {
                    FUZZ_CHECK(std::any_of(prs.begin(), prs.end(), [&](const auto& pr) { return pr.key == key; }),
                               "activity for a pull request not asked for, " + what);
                    fuzz::checkActivity(item, what);
                }
                break;
            }
            case 5:
            case 6: {
                const bool includeClosed = (choice & 7) == 6;
                const auto batch = client.pullRequests({"PR_a", "PR_b"}, host, includeClosed, {});
                for (const auto& pr : batch.pullRequests) {
                    fuzz::checkPullRequest(pr, Forge::github, host, what);
                    FUZZ_CHECK(includeClosed || pr.state == PRState::open, "a finished pull request among open ones, " + what);
                }
                break;
            }
            default: {
                const PullRequest pr = asked(7, "PR_c", host);
                if (choice & 0x40) {
                    client.setAutoMerge(pr, (choice & 0x20) != 0, {});
                } else {
                    client.merge(pr, {});
                }
                break;
            }
        }
    } catch (const ForgeError& error) {
        FUZZ_CHECK(error.what() != nullptr && *error.what() != '\0', "a forge error without a sentence, " + what);
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, std::string("the client threw ") + typeid(error).name() + ": " + error.what() + ", " + what);
    }

    const bool searched = (choice & 7) == 1 || (choice & 7) == 2;
    if (searched) {
        for (const std::string& output : runner->outputs()) checkSearchDecoders(output, normalized);
    }
    return 0;
}
