#pragma once

#include <map>
#include <memory>
#include <string>

#include "TarnwellCore/Update/AppVersion.h"
#include "TarnwellCore/Update/HTTPDataLoading.h"
#include "TarnwellCore/Update/UpdateChecking.h"

namespace tarnwell {

// Reads the release feed, validates it and compares its build with the running app's. Holds no mutable
// state: every check fetches the feed again.
class UpdateChecker : public UpdateChecking {
  public:
    static constexpr const char* feedEnvironmentKey = "TARNWELL_UPDATE_FEED";
    static const std::vector<std::string>& allowedFeedSchemes();
    static const URL& defaultFeedURL();

    UpdateChecker(URL feedURL, AppVersion current, std::shared_ptr<HTTPDataLoading> loader);

    // The feed to read: TARNWELL_UPDATE_FEED when it parses as a URL with the scheme https, http or file;
    // the default feed otherwise.
    static URL feedURL(const std::map<std::string, std::string>& environment);

    URL feedURL() const override { return feedURL_; }
    const AppVersion& current() const { return current_; }
    UpdateCheckResult check(std::stop_token stop) override;

  private:
    URL feedURL_;
    AppVersion current_;
    std::shared_ptr<HTTPDataLoading> loader_;
};

}  // namespace tarnwell
