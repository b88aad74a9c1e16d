/*
 * Closes owned descriptors, replacing the stored number before the system call so that the owner
 * cannot close it twice.
 */
#include "TarnwellCore/Support/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace tarnwell {

void FileDescriptor::reset(int descriptor) noexcept {
    const int previous = descriptor_;
    descriptor_ = descriptor < 0 ? -1 : descriptor;
    // Passing the number already held keeps it open.
    if (previous >= 0 && previous != descriptor_) ::close(previous);
}

int FileDescriptor::close() noexcept {
    if (descriptor_ < 0) return 0;
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

}  // namespace tarnwell
