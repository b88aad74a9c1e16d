#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// Limits of every update transfer. A server that stops sending for `lowSpeedTime` ends the transfer, so a
// stalled download can never hang the update.
struct HTTPTransferOptions {
    std::chrono::seconds connectTimeout{30};
    long lowSpeedLimit = 1;  // bytes per second
    std::chrono::seconds lowSpeedTime{60};
    long maxRedirects = 10;
    // The whole transfer must end within this time, however steadily a slow server sends. Unset, the user
    // of the options chooses (the feed allows a minute, a download time in proportion to its size).
    std::optional<std::chrono::milliseconds> timeLimit;
    // Trusted certificates in place of the system's; tests serve over HTTPS with a throw-away certificate.
    std::optional<std::filesystem::path> caFile;
};

// A transfer that failed in the network or the protocol; `what()` is libcurl's explanation.
class NetworkError : public Error {
  public:
    using Error::Error;
};

// One libcurl transfer with the protocols, redirects, time-outs and cancellation set explicitly. The body
// goes to `onBody`, which returns false to end the transfer; `perform` then returns normally, and the caller
// reports its own reason.
class CurlTransfer {
  public:
    using BodySink = std::function<bool(const char* bytes, std::size_t length)>;

    // `protocols` and `redirectProtocols` are libcurl protocol lists such as "https".
    CurlTransfer(const URL& url, const HTTPTransferOptions& options, const char* protocols,
                 const char* redirectProtocols);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Runs the transfer. Throws `Cancelled` when `stop` is requested and `NetworkError` for failures other
    // than a stop by `onBody`.
    void perform(const BodySink& onBody, std::stop_token stop);

    // Ends the transfer with a time-out once it has run this long since `perform` began. May be called from
    // `onBody`, when the length of the body becomes known.
    void setTimeLimit(std::chrono::milliseconds limit);

    // The status code of the last response (0 before one arrived) and its announced length (-1 if none).
    long statusCode() const;
    std::int64_t contentLength() const;

  private:
    void* handle_;
    std::optional<std::chrono::milliseconds> timeLimit_;
};

}  // namespace tarnwell
