#pragma once

#include <cstdint>
#include <string>

#include "TarnwellCore/Update/CurlTransfer.h"
#include "TarnwellCore/Update/UpdateDownloading.h"

namespace tarnwell {

// Streams a release archive to disk over https in 256 KiB chunks, never holding the body in memory, and
// refuses archives above a size cap both from the announced length and while the body arrives. A file URL
// (a local test feed) is copied instead.
class StreamingDownloader : public UpdateDownloading {
  public:
    static constexpr std::int64_t defaultMaxBytes = std::int64_t{1} << 29;  // 512 MiB
    static constexpr std::size_t chunkSize = 262144;

    explicit StreamingDownloader(HTTPTransferOptions options = {}, std::int64_t maxBytes = defaultMaxBytes);

    void download(const URL& source, const std::filesystem::path& destination, const UpdateProgress& progress,
                  std::stop_token stop) override;

    // "the archive is larger than 536.9 MB."
    static std::string sizeMessage(std::int64_t maxBytes);
    // A byte count in decimal units as file sizes are shown: "100 bytes", "262 KB", "536.9 MB", "1.07 GB".
    static std::string formatByteCount(std::int64_t bytes);

  private:
    HTTPTransferOptions options_;
    std::int64_t maxBytes_;
};

}  // namespace tarnwell
