#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell::testing {

// Where scratch folders that are made and filled for every input go: /dev/shm where that file system exists
// (on a disk, creating and removing them costs more than the work they hold), else /tmp.
std::filesystem::path memoryBackedFolder();

// A fresh private directory (mode 0700) in `parent`, removed with everything in it at the end of its scope.
// Under /tmp the path stays short, so that Unix socket paths below it fit in sun_path; `label` only helps a
// person who finds one left behind by a crashed test.
class TemporaryDirectory {
  public:
    explicit TemporaryDirectory(std::string_view label = "test", const std::filesystem::path& parent = "/tmp");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The path of `name` inside, as text.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace tarnwell::testing
