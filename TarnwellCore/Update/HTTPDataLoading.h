#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// A loaded resource: the body and, for an HTTP response, its status code. A file read has no status.
struct HTTPDataResponse {
    std::string body;
    std::optional<long> statusCode;
};

// Loads a whole resource into memory; the update feed is read through it. Blocks the calling thread,
// which must not be the main thread; a stop request ends it with `Cancelled`.
class HTTPDataLoading {
  public:
    virtual ~HTTPDataLoading() = default;
    virtual HTTPDataResponse data(const URL& url, std::stop_token stop) = 0;
};

}  // namespace tarnwell
