#pragma once

#include <cstddef>

#include "TarnwellCore/Update/CurlTransfer.h"
#include "TarnwellCore/Update/HTTPDataLoading.h"

namespace tarnwell {

// Loads the update feed: http and https through libcurl (an https feed may redirect only to https), file
// URLs straight from disk, reported without a status code.
class HTTPSession : public HTTPDataLoading {
  public:
    // A feed is a few hundred bytes; anything this large is not one and is not held in memory.
    static constexpr std::size_t defaultMaxBodyBytes = 8 * 1024 * 1024;
    // The whole request, unless the options set their own: plenty for a feed of the largest size allowed,
    // and a check can't hang in "checking" on a server that sends a byte now and then.
    static constexpr std::chrono::seconds defaultTimeLimit{60};

    explicit HTTPSession(HTTPTransferOptions options = {}, std::size_t maxBodyBytes = defaultMaxBodyBytes);

    HTTPDataResponse data(const URL& url, std::stop_token stop) override;

  private:
    HTTPTransferOptions options_;
    std::size_t maxBodyBytes_;
};

}  // namespace tarnwell
