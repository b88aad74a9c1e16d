// What `glab` prints, read by the GitLab client: the input's first byte chooses the operation (and the
// host), the rest is the script of glab's replies (see ScriptedRunner). Whatever glab prints, an operation
// returns or throws ForgeError, never anything else, also through the retries without optional fields and
// the halving of too complex batches. What it returns holds only merge requests of GitLab on the host
// asked, each surviving its file form (see checkPullRequest); closed ones are finished, closed at or after
// the time asked, each once and in closing order; a batch looked up by id holds only open ones unless
// closed ones were asked for; activity is keyed by the merge requests asked for and survives its file
// form.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/Forge/GitLabClient.h"
#include "tests/fuzz/support/ForgeChecks.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

PullRequest asked(std::int64_t number, std::string nodeID, const std::string& host) {
    PullRequest pr;
    pr.key = PRKey(Forge::gitlab, host, "group/sub/project", number);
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
    const std::string host = (choice & 0x80) ? "GitLab.Example.org:8443" : "gitlab.com";
    const std::string what = "operation " + std::to_string(choice & 7) + ", script " + fuzz::quoted(script);
    auto runner = std::make_shared<fuzz::ScriptedRunner>(script);
    GitLabClient client("/usr/bin/glab", runner);
    const Source source(Forge::gitlab, host, "group/sub");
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
                for (const auto& pr : listing.pullRequests) fuzz::checkPullRequest(pr, Forge::gitlab, host, what);
                break;
            }
            case 2: {
                const auto closed = client.closedPullRequests(source, since, {});
                for (const auto& pr : closed) {
                    fuzz::checkPullRequest(pr, Forge::gitlab, host, what);
                    FUZZ_CHECK(pr.isFinished() && pr.closedAt && *pr.closedAt >= since,
                               "an open or earlier pull request among the closed ones, " + what);
                }
                FUZZ_CHECK(std::is_sorted(closed.begin(), closed.end(), closedOrder), "closed ones out of order, " + what);
                std::set<PRKey> keys;
                for (const auto& pr : closed) FUZZ_CHECK(keys.insert(pr.key).second, "a key listed twice, " + what);
                break;
            }
            case 3: {
                const PRKey key(Forge::gitlab, host, "group/sub/project", 42);
                fuzz::checkPullRequest(client.pullRequest(key, {}), Forge::gitlab, host, what);
                break;
            }
            case 4: {
                const std::vector<PullRequest> prs{asked(1, "gid://gitlab/MergeRequest/11", host),
                                                   asked(2, "gid://gitlab/MergeRequest/12", host),
                                                   asked(3, "gid://gitlab/MergeRequest/13", host)};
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
                const auto batch = client.pullRequests(
                    {"gid://gitlab/MergeRequest/11", "gid://gitlab/MergeRequest/12", "gid://gitlab/MergeRequest/13"}, host,
                    includeClosed, {});
                for (const auto& pr : batch.pullRequests) {
                    fuzz::checkPullRequest(pr, Forge::gitlab, host, what);
                    FUZZ_CHECK(includeClosed || pr.state == PRState::open, "a finished pull request among open ones, " + what);
                }
                break;
            }
            default: {
                const PullRequest pr = asked(7, "gid://gitlab/MergeRequest/17", host);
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

    return 0;
}
