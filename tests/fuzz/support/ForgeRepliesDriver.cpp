/*
 * Turns one fuzzer input into one call on a forge client and checks what comes back.
 * runForgeReplies splits the input into a choice byte and a script, builds the runner and the
 * client around it, and lets runOperation pick the call and the checks that fit its result. A
 * ForgeError counts as a proper outcome, another standard exception as a failure. The target's
 * afterwards hook then gets the same runner, whose recorded outputs are still complete.
 */
#include "tests/fuzz/support/ForgeRepliesDriver.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <typeinfo>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "tests/fuzz/support/FuzzCheck.h"

namespace tarnwell::fuzz {

namespace {

// Builds a pull request by hand for the operations that take one as input, so they don't depend on
// an earlier listing. The URL is derived from the key and has to be set after it.
PullRequest asked(const ForgeRepliesTarget& target, std::int64_t number, std::string nodeID,
                  const std::string& host) {
    PullRequest pr;
    pr.key = PRKey(target.forge, host, target.project, number);
    pr.nodeID = std::move(nodeID);
    pr.url = pr.key.webURL();
    pr.autoMergeAllowed = true;
    return pr;
}

void checkUniqueKeys(const std::vector<PullRequest>& pullRequests, const std::string& what) {
    std::set<PRKey> keys;
    // insert() reports false in second when an equal key is already in the set.
    for (const auto& pr : pullRequests) FUZZ_CHECK(keys.insert(pr.key).second, "a key listed twice, " + what);
}

void runOperation(const ForgeRepliesTarget& target, ForgeClient& client, unsigned char choice,
                  const std::string& host, const std::string& what) {
    const Forge forge = target.forge;
    const Source source(forge, host, target.owner);
    // The half second matters for the check on closed ones: a pull request closed at 10:00:00
    // sharp is earlier than this and mustn't be listed.
    const Date since = Date::fromUnixSeconds(1714557600.5);  // 2024-05-01T10:00:00.5Z
    switch (choice & 7) {
        case 0: {
            const std::string login = client.viewerLogin(host, {});
            (void)login;
            break;
        }
        case 1: {
            const PullRequestListing listing = client.openPullRequests(source, {});
            for (const auto& pr : listing.pullRequests) checkPullRequest(pr, forge, host, what);
            if (target.openKeysUnique) checkUniqueKeys(listing.pullRequests, what);
            break;
        }
        case 2: {
            const auto closed = client.closedPullRequests(source, since, {});
            for (const auto& pr : closed) {
                checkPullRequest(pr, forge, host, what);
                // closedAt is tested before it is dereferenced, so a finished pull request without
                // a closing date fails the check and isn't read.
                FUZZ_CHECK(pr.isFinished() && pr.closedAt && *pr.closedAt >= since,
                           "an open or earlier pull request among the closed ones, " + what);
            }
            FUZZ_CHECK(std::is_sorted(closed.begin(), closed.end(), closedOrder), "closed ones out of order, " + what);
            if (target.closedKeysUnique) checkUniqueKeys(closed, what);
            break;
        }
        case 3: {
            const PRKey key(forge, host, target.project, 42);
            checkPullRequest(client.pullRequest(key, {}), forge, host, what);
            break;
        }
        case 4: {
            std::vector<PullRequest> prs;
            std::int64_t number = 0;
            // The pull requests are numbered from 1 in the order of their ids, which gives them
            // distinct keys. An id that gets no activity back is accepted; the loop below objects
            // just to keys that weren't asked for.
            for (const auto& id : target.activityIDs) prs.push_back(asked(target, ++number, id, host));
            const auto activity = client.activity(prs, {});
            for (const auto& [key, item] : activity) {
                FUZZ_CHECK(std::any_of(prs.begin(), prs.end(), [&](const auto& pr) { return pr.key == key; }),
                           "activity for a pull request not asked for, " + what);
                checkActivity(item, what);
            }
            break;
        }
        case 5:
        case 6: {
            // Operations 5 and 6 are the same lookup, without and with closed pull requests.
            const bool includeClosed = (choice & 7) == 6;
            const auto batch = client.pullRequests(target.batchIDs, host, includeClosed, {});
            for (const auto& pr : batch.pullRequests) {
                checkPullRequest(pr, forge, host, what);
                FUZZ_CHECK(includeClosed || pr.state == PRState::open, "a finished pull request among open ones, " + what);
            }
            break;
        }
        default: {
            const PullRequest pr = asked(target, 7, target.actionID, host);
            // Bits 0x40 and 0x20 have a meaning in this operation alone. 0x07 merges, 0x47 calls
            // setAutoMerge with false and 0x67 with true; 0xE7 does the same as 0x67 on the other
            // host.
            if (choice & 0x40) {
                client.setAutoMerge(pr, (choice & 0x20) != 0, {});
            } else {
                client.merge(pr, {});
            }
            break;
        }
    }
}

}  // namespace

void runForgeReplies(const ForgeRepliesTarget& target, const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no operation to choose. An input of one byte does run, with an
    // empty script.
    if (size == 0) return;
    const unsigned char choice = data[0];
    const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string host = (choice & 0x80) ? target.otherHost : target.host;
    const std::string what = "operation " + std::to_string(choice & 7) + ", script " + quoted(script);
    // Shared with the client, so that the runner can still be read after the operation.
    auto runner = std::make_shared<ScriptedRunner>(script);
    const auto client = target.makeClient(runner);

    try {
        // A failed FUZZ_CHECK aborts and doesn't throw, so the handlers below can't swallow it.
        runOperation(target, *client, choice, host, what);
    } catch (const ForgeError& error) {
        FUZZ_CHECK(error.what() != nullptr && *error.what() != '\0', "a forge error without a sentence, " + what);
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, std::string("the client threw ") + typeid(error).name() + ": " + error.what() + ", " + what);
    }

    // Also reached after a ForgeError, so the hook can't assume that the operation succeeded.
    if (target.afterwards) target.afterwards(choice & 7, host, *runner);
}

}  // namespace tarnwell::fuzz
