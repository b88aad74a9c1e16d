/*
 * Ties a uniquely named directory to an object's lifetime: the constructor creates it and the
 * destructor deletes its tree.
 */
#include "tests/support/TemporaryDirectory.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace tarnwell::testing {

std::filesystem::path memoryBackedFolder() {
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
}

TemporaryDirectory::TemporaryDirectory(std::string_view label, const std::filesystem::path& parent) {
    std::string pattern = (parent / ("tw-" + std::string(label) + "-XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = std::filesystem::canonical(pattern);
}

TemporaryDirectory::~TemporaryDirectory() {
    // With an error_code a failed removal doesn't throw, which would terminate the program here.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarnwell::testing
