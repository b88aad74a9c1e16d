/*
 * Loads the release feed through the injected loader, decodes it into an `AppRelease` and offers
 * it only when its build is higher than the running one. The static `feedURL` picks the address
 * beforehand and falls back to the default instead of failing. An HTTP refusal, an undecodable
 * body or an unacceptable download scheme leaves `check` as an `UpdateError`, while the loader's
 * own errors pass through unchanged.
 */
#include "TarnwellCore/Update/UpdateChecker.h"

#include <algorithm>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Update/UpdateError.h"

#ifndef TARNWELL_UPDATE_HOST
#define TARNWELL_UPDATE_HOST "tarnwell.dev"
#endif

namespace tarnwell {

const std::vector<std::string>& UpdateChecker::allowedFeedSchemes() {
    static const std::vector<std::string> schemes{"https", "http", "file"};
    return schemes;
}

const URL& UpdateChecker::defaultFeedURL() {
    // The macro is joined to its neighbours as adjacent literals, so it must expand to a string
    // literal, and the result must parse because it is dereferenced directly.
    static const URL url = *URL::parse("https://" TARNWELL_UPDATE_HOST "/updates/latest.json");
    return url;
}

UpdateChecker::UpdateChecker(URL feedURL, AppVersion current, std::shared_ptr<HTTPDataLoading> loader)
    : feedURL_(std::move(feedURL)), current_(std::move(current)), loader_(std::move(loader)) {}

URL UpdateChecker::feedURL(const std::map<std::string, std::string>& environment) {
    const auto found = environment.find(feedEnvironmentKey);
    if (found == environment.end()) return defaultFeedURL();
    const auto url = URL::parse(found->second);
    if (!url || url->isEmpty()) return defaultFeedURL();
    const auto& allowed = allowedFeedSchemes();
    if (std::find(allowed.begin(), allowed.end(), url->scheme()) == allowed.end()) return defaultFeedURL();
    return *url;
}

UpdateCheckResult UpdateChecker::check(std::stop_token stop) {
    const auto response = loader_->data(feedURL_, stop);
    // Only a status that is present and differs from 200 is refused; a response without one goes
    // on to the parser.
    if (response.statusCode && *response.statusCode != 200)
        throw UpdateError::feedUnavailable(*response.statusCode);

    AppRelease release;
    try {
        release = fromJSON<AppRelease>(parseJSON(response.body), DateStyle::iso8601);
    } catch (const std::exception&) {
        throw UpdateError::invalidFeed();
    }

    // A local test feed may name a local archive; a feed from the network must name an https download.
    const std::string scheme = release.url.scheme();
    const bool allowed = scheme == "https" || (scheme == "file" && feedURL_.isFileURL());
    if (!allowed) throw UpdateError::insecureDownloadURL();

    // Builds alone decide: with build 41 running, 42 is offered, while 41 and 40 count as up to
    // date whatever the version text says.
    if (current_.build < release.build) return UpdateCheckResult::availableRelease(std::move(release));
    return UpdateCheckResult::upToDate();
}

}  // namespace tarnwell
