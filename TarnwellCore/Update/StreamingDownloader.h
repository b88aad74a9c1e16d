#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "TarnwellCore/Update/CurlTransfer.h"
#include "TarnwellCore/Update/UpdateDownloading.h"

namespace tarnwell {

// Streams a release archive to disk over https in 256 KiB chunks, never holding the body in memory, and
// refuses archives above a size cap both from the announced length and while the body arrives. A file URL
// (a local test feed) is copied instead.
// Without a time limit in the transfer options, a download may take `base` plus the time its size takes
// at `bytesPerSecond`: the announced length, or the cap while none is known.
struct DownloadTimeAllowance {
    std::chrono::milliseconds base{std::chrono::seconds(60)};
    std::int64_t bytesPerSecond = 32 * 1024;

    std::chrono::milliseconds forSize(std::int64_t bytes) const;
};

class StreamingDownloader : public UpdateDownloading {
  public:
    static constexpr std::int64_t defaultMaxBytes = std::int64_t{1} << 29;  // 512 MiB
    static constexpr std::size_t chunkSize = 262144;

    using TimeAllowance = DownloadTimeAllowance;

    explicit StreamingDownloader(HTTPTransferOptions options = {}, std::int64_t maxBytes = defaultMaxBytes,
                                 TimeAllowance allowance = {});

    void download(const URL& source, const std::filesystem::path& destination, const UpdateProgress& progress,
                  std::stop_token stop) override;

    // "the archive is larger than 536.9 MB."
    static std::string sizeMessage(std::int64_t maxBytes);
    // A byte count in decimal units as file sizes are shown: "100 bytes", "262 KB", "536.9 MB", "1.07 GB".
    static std::string formatByteCount(std::int64_t bytes);

  private:
    HTTPTransferOptions options_;
    std::int64_t maxBytes_;
    TimeAllowance allowance_;
};

}  // namespace tarnwell
