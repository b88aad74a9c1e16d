#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

// Reads a small file of an unpacked bundle before (or without) its signature vouching for it: every
// component below `root` is opened without following links, only a regular file is read, and never more
// than `maxBytes`, so an archive can neither point the read elsewhere nor make it endless.
struct ContainedFile {
    enum class Status { read, missing, throughLink, notRegular, tooLarge, unreadable };

    Status status = Status::missing;
    std::string bytes;  // the whole file when `status` is `read`

    static ContainedFile read(const std::filesystem::path& root, std::string_view relativePath,
                              std::size_t maxBytes);

    // Why a file that is present can't be used, naming it: "“Contents/Info.json” is larger than 16 KiB".
    // Empty for `read` and `missing`.
    std::string refusal(std::string_view name, std::size_t maxBytes) const;
};

}  // namespace tarnwell
