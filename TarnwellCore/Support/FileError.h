#pragma once

#include <filesystem>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// A file or directory operation that the system refused, with its errno and path.
class FileError : public Error {
  public:
    enum class Operation { read, write, createDirectory };

    FileError(Operation operation, int code, std::filesystem::path path);

    Operation operation() const noexcept { return operation_; }
    int code() const noexcept { return code_; }
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    Operation operation_;
    int code_;
    std::filesystem::path path_;
};

}  // namespace tarnwell
