/*
 * Opens a path one component at a time, each relative to the descriptor of the folder before it,
 * and reads the last one into memory up to a cap. Holding descriptors means that a folder already
 * passed can't be swapped for a link to redirect the rest of the walk. Failures come back as a
 * status rather than an exception, and refusal turns that status into a message.
 */
#include "TarnwellCore/Update/ContainedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

namespace {

// ELOOP is what an open with O_NOFOLLOW reports for a link. Codes not listed, such as EACCES,
// count as unreadable and not as missing, so a file that is there but closed to us isn't taken for
// an absent one.
ContainedFile::Status openFailure(int code) {
    switch (code) {
        case ENOENT:
            return ContainedFile::Status::missing;
        case ELOOP:
            return ContainedFile::Status::throughLink;
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
            return ContainedFile::Status::notRegular;
        default:
            return ContainedFile::Status::unreadable;
    }
}

std::string inQuotes(std::string_view name) {
    return "“" + std::string(name) + "”";
}

// Uses the largest unit that divides evenly, so nothing is rounded: 16384 gives "16 KiB", 1000
// gives "1000 bytes".
std::string byteCount(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

ContainedFile ContainedFile::read(const std::filesystem::path& root, std::string_view relativePath,
                                  std::size_t maxBytes) {
    // The root itself may be reached through a link; O_NOFOLLOW applies only to the components
    // below it.
    FileDescriptor directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return {openFailure(errno), {}};

    std::size_t start = 0;
    while (true) {
        // For "Contents/Info.json" the first round finds the slash at 8 and opens "Contents"; the
        // second starts at 9, finds none and treats "Info.json" as the file.
        const std::size_t slash = relativePath.find('/', start);
        const std::string part(
            relativePath.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) {
            // Nothing but a regular file is even opened: opening a device or a FIFO can have effects.
            struct stat info {};
            if (::fstatat(directory.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return {openFailure(errno), {}};
            }
            if (S_ISLNK(info.st_mode)) return {Status::throughLink, {}};
            if (!S_ISREG(info.st_mode)) return {Status::notRegular, {}};
            // Non-blocking, so that a FIFO put in the file's place meanwhile can't hold the open.
            FileDescriptor file(::openat(directory.get(), part.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (file.get() < 0) return {openFailure(errno), {}};
            // Checks again on the open descriptor, because the name may have come to stand for
            // something else since the check above.
            if (::fstat(file.get(), &info) != 0) return {Status::unreadable, {}};
            if (!S_ISREG(info.st_mode)) return {Status::notRegular, {}};
            if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return {Status::tooLarge, {}};
            // The size is only a hint, since the file may grow while it is read; the cap holds for the read.
            ContainedFile result{Status::read, {}};
            result.bytes.reserve(static_cast<std::size_t>(info.st_size));
            char chunk[65536];
            while (true) {
                const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) return {Status::unreadable, {}};
                // End of file is the only way to a `read` status, so `bytes` is never a partial
                // file.
                if (count == 0) return result;
                // Tested before appending, so the buffer never exceeds the cap: with a cap of
                // 16384, 16000 bytes held and 500 more read give `tooLarge`. A file of exactly the
                // cap passes.
                if (result.bytes.size() + static_cast<std::size_t>(count) > maxBytes)
                    return {Status::tooLarge, {}};
                result.bytes.append(chunk, static_cast<std::size_t>(count));
            }
        }
        FileDescriptor next(
            ::openat(directory.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            // Saved first, since the `fstatat` below may overwrite errno.
            const int code = errno;
            // A link in place of a folder fails as "not a folder"; tell the two apart.
            struct stat info {};
            if (code == ENOTDIR &&
                ::fstatat(directory.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                return {Status::throughLink, {}};
            }
            return {openFailure(code), {}};
        }
        directory = std::move(next);
        start = slash + 1;
    }
}

// An empty result covers both `read` and `missing`, so a caller that needs the file must test for
// `missing` itself, as the signature verifier does before calling this.
std::string ContainedFile::refusal(std::string_view name, std::size_t maxBytes) const {
    switch (status) {
        case Status::read:
        case Status::missing:
            return {};
        case Status::throughLink:
            return inQuotes(name) + " is or lies behind a symbolic link";
        case Status::notRegular:
            return inQuotes(name) + " isn't a regular file";
        case Status::tooLarge:
            return inQuotes(name) + " is larger than " + byteCount(maxBytes);
        case Status::unreadable:
            return inQuotes(name) + " couldn't be read";
    }
    return {};
}

}  // namespace tarnwell
