#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace tarnwell {

// Unpacks an update zip archive in process. Only files, directories and symbolic links that stay inside the
// destination are written; absolute paths, "..", escaping links, hard links, devices and set-id bits are
// refused, and the unpacked size and the number of entries are capped. Group and other write permission and
// sticky bits are never taken from the archive, and the top folders and Contents/_CodeSignature get fixed
// modes. Links are made last, once no link leads outside. Every refusal and every failure (a full disk
// included) throws `UpdateError::unzipFailed` with a detail naming the entry.
struct UnpackLimits {
    std::int64_t maxTotalBytes = std::int64_t{2} << 30;  // 2 GiB unpacked
    std::int64_t maxEntries = 100000;
};

class ArchiveExtractor {
  public:
    using Limits = UnpackLimits;

    explicit ArchiveExtractor(Limits limits = {}) : limits_(limits) {}

    // `destination` must not exist yet; it is created.
    void extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 std::stop_token stop = {}) const;

  private:
    Limits limits_;
};

}  // namespace tarnwell
