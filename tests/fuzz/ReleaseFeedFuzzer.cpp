// The release feed, as the update checker reads it from an https or a file feed: a body that isn't one
// release fails with invalidFeed and nothing else; a release whose download is neither https nor (from a
// file feed) file fails with insecureDownloadURL; otherwise the release is offered exactly when its build
// is higher than the running one, unchanged. A decoded release survives its own JSON form.

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Update/UpdateChecker.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

// Answers each request with the same body and status, whatever the URL or stop token, so a check's
// outcome rests on the feed URL, the running build and these two values alone. No network or disk
// is touched.
class FixedLoader : public HTTPDataLoading {
  public:
    FixedLoader(std::string body, std::optional<long> status) : body_(std::move(body)), status_(status) {}
    HTTPDataResponse data(const URL&, std::stop_token) override { return {body_, status_}; }

  private:
    std::string body_;
    // Empty stands for a response without an HTTP status, which is how the file feed is played
    // below.
    std::optional<long> status_;
};

// Decodes apart from the checker, to give the answer the checker is measured against. Only
// DecodingError counts as "not a release"; another exception escapes and ends the run.
std::optional<AppRelease> decodeRelease(std::string_view body) {
    try {
        return fromJSON<AppRelease>(parseJSON(body), DateStyle::iso8601);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The check's outcome: the result, or the kind of UpdateError it threw. Anything else thrown is a fault.
struct Outcome {
    // Exactly one of result and error is set in what runCheck returns; errorNumber has meaning
    // only beside an error.
    std::optional<UpdateCheckResult> result;
    std::optional<UpdateError::Kind> error;
    std::int64_t errorNumber = 0;
};

// Builds a new checker and loader for each call, so no outcome can depend on an earlier check.
Outcome runCheck(const URL& feed, std::int64_t currentBuild, std::string_view body, std::optional<long> status) {
    UpdateChecker checker(feed, AppVersion{"1.0", currentBuild},
                          std::make_shared<FixedLoader>(std::string(body), status));
    try {
        return {checker.check(std::stop_token{}), std::nullopt};
    } catch (const UpdateError& error) {
        return {std::nullopt, error.kind(), error.number()};
    } catch (const std::exception& error) {
        // No Outcome is returned on this path, so a failed FUZZ_CHECK must not come back here.
        FUZZ_CHECK(false, std::string("the check threw something other than an update error: ") + error.what() +
                              " for " + fuzz::quoted(body));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    static const URL httpsFeed = UpdateChecker::defaultFeedURL();
    static const URL fileFeed = *URL::parse("file:///var/tmp/tarnwell-feed/latest.json");

    // The status has to win over the body: even a well-formed release sent with 503 must be
    // reported as unavailable, with the number kept.
    const auto unavailable = runCheck(httpsFeed, 0, body, 503);
    FUZZ_CHECK(unavailable.error == UpdateError::Kind::feedUnavailable && unavailable.errorNumber == 503,
               "status 503 wasn't reported as feedUnavailable for " + fuzz::quoted(body));

    const auto release = decodeRelease(body);
    if (release) {
        const std::string written = writeJSON(toJSON(*release, DateStyle::iso8601), JSONStyle::ipcLine);
        const auto reread = decodeRelease(written);
        FUZZ_CHECK(reread && *reread == *release, "the release changed through " + fuzz::quoted(written));
        // Comparing the text as well catches a difference in writing that the equality of the two
        // values would miss.
        FUZZ_CHECK(writeJSON(toJSON(*reread, DateStyle::iso8601), JSONStyle::ipcLine) == written,
                   "the release is written differently the second time: " + fuzz::quoted(written));
    }

    // With a release of build 42 the running builds tried are the two extremes, 0, 42 and 41: it
    // must be offered over INT64_MIN, 0 and 41, but not over 42 or INT64_MAX.
    std::vector<std::int64_t> builds{INT64_MIN, 0, INT64_MAX};
    if (release) {
        builds.push_back(release->build);
        // One less than INT64_MIN would overflow, which is undefined for signed integers.
        if (release->build > INT64_MIN) builds.push_back(release->build - 1);
    }
    for (const URL* feed : {&httpsFeed, &fileFeed}) {
        const std::optional<long> status = feed->isFileURL() ? std::nullopt : std::optional<long>(200);
        for (std::int64_t current : builds) {
            const auto outcome = runCheck(*feed, current, body, status);
            // The order of these cases matters: an undecodable body, then a refused download, must
            // fail for every running build, even one the release wouldn't replace.
            if (!release) {
                FUZZ_CHECK(outcome.error == UpdateError::Kind::invalidFeed,
                           "a body that isn't a release wasn't invalidFeed: " + fuzz::quoted(body));
                continue;
            }
            const std::string scheme = release->url.scheme();
            // An https download passes from both feeds, a file download only from the file feed,
            // and http from neither.
            const bool allowed = scheme == "https" || (scheme == "file" && feed->isFileURL());
            if (!allowed) {
                FUZZ_CHECK(outcome.error == UpdateError::Kind::insecureDownloadURL,
                           "download " + fuzz::quoted(release->url.absoluteString()) + " wasn't refused from " +
                               fuzz::quoted(feed->absoluteString()));
                continue;
            }
            FUZZ_CHECK(outcome.result.has_value(), "a valid release failed the check: " + fuzz::quoted(body));
            if (current < release->build) {
                // Compares the whole release, so an offer with any compared field altered fails
                // too.
                FUZZ_CHECK(outcome.result->available == release,
                           "a newer build wasn't offered as it is: " + fuzz::quoted(body));
            } else {
                FUZZ_CHECK(outcome.result->isUpToDate(), "build " + std::to_string(release->build) +
                                                             " offered over " + std::to_string(current));
            }
        }
    }
    return 0;
}
