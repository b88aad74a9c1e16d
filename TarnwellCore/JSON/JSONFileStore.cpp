#include "TarnwellCore/JSON/JSONFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellCore/Support/RandomHex.h"
#include "TarnwellCore/Support/SystemLog.h"

namespace tarnwell {

namespace {

int injected(const FileFaultHook& faults, FileStep step) {
    return faults ? faults(step) : 0;
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int syncDirectory(const std::filesystem::path& directory, const FileFaultHook& faults) {
    if (const int code = injected(faults, FileStep::syncDirectory); code != 0) return code;
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    // EINVAL: the file system cannot flush directories; there is nothing more to do.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

// The name a save gives its temporary file: "." + the file's name + "." + six characters of mkstemp's
// alphabet.
bool isTemporaryName(const std::string& name, const std::string& fileName) {
    const std::string prefix = "." + fileName + ".";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, const FileFaultHook& faults) {
    int code = injected(faults, FileStep::read);
    if (code == ENOENT) return std::nullopt;
    if (code != 0) throw FileError(FileError::Operation::read, code, path);

    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError(FileError::Operation::read, errno, path);
    }
    std::string content;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw FileError(FileError::Operation::read, errno, path);  // EISDIR for a directory
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

namespace {

// A second name for the file at `path`, chosen as mkstemp chooses its names, so that a process that dies
// before removing it leaves what `removeLeftoverTemporaryFiles` removes. Empty when there is no file or no
// name could be made.
std::filesystem::path linkUnderTemporaryName(const std::filesystem::path& path,
                                             const std::filesystem::path& directory) {
    const std::string prefix = (directory / ("." + path.filename().string() + ".")).string();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = prefix + randomLowercaseHex(6);
        if (::link(path.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) break;
    }
    return {};
}

void replaceFile(const std::filesystem::path& path, std::string_view bytes, const FileFaultHook& faults,
                 std::filesystem::path* kept) {
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";

    if (const int code = injected(faults, FileStep::createDirectory); code != 0) {
        throw FileError(FileError::Operation::createDirectory, code, directory);
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw FileError(FileError::Operation::createDirectory, error.value(), directory);

    std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) throw FileError(FileError::Operation::write, errno, path);

    const auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        throw FileError(FileError::Operation::write, code, path);
    };
    int code = injected(faults, FileStep::writeTemporary);
    if (code == 0) code = writeAll(fd.get(), bytes);
    if (code != 0) fail(code);

    // The data and the size of a new file, which is all a reader after a crash needs of it; its times are
    // not worth a second journal commit.
    code = injected(faults, FileStep::syncTemporary);
    if (code == 0 && ::fdatasync(fd.get()) != 0) code = errno;
    if (code == 0) code = fd.close();
    if (code != 0) fail(code);

    code = injected(faults, FileStep::replace);
    if (code == 0 && kept != nullptr) *kept = linkUnderTemporaryName(path, directory);
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        if (kept != nullptr && !kept->empty()) {
            ::unlink(kept->c_str());
            kept->clear();
        }
        fail(code);
    }

    // The file is replaced: the save has happened, whatever the directory flush says. A failed flush only
    // leaves the rename's durability to the file system's next commit, so it is tried once more and then
    // logged, never reported as a failed save (the owner would drop a change that is already in place).
    code = syncDirectory(directory, faults);
    if (code != 0) code = syncDirectory(directory, faults);
    if (code != 0) {
        systemLog("storage", "Saved " + path.string() + " but could not flush its directory: " +
                                 std::error_code(code, std::generic_category()).message());
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const FileFaultHook& faults) {
    replaceFile(path, bytes, faults, nullptr);
}

ReplacedFile writeFileAtomicallyKeepingReplaced(const std::filesystem::path& path, std::string_view bytes,
                                                const FileFaultHook& faults) {
    std::filesystem::path kept;
    replaceFile(path, bytes, faults, &kept);
    if (kept.empty()) return {};
    return ReplacedFile(std::move(kept), faults);
}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::exchange(other.path_, {});
        faults_ = std::move(other.faults_);
    }
    return *this;
}

void ReplacedFile::release() noexcept {
    if (path_.empty()) return;
    const std::filesystem::path path = std::exchange(path_, {});
    try {
        if (faults_ && faults_(FileStep::releaseReplaced) != 0) return;
    } catch (...) {
        return;
    }
    ::unlink(path.c_str());
}

void removeLeftoverTemporaryFiles(const std::filesystem::path& path) {
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    const std::string fileName = path.filename().string();
    std::error_code error;
    // Clean-up at start-up is best effort: a folder that cannot be read further ends it, never the start.
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!isTemporaryName(entry->path().filename().string(), fileName)) continue;
        // symlink_status: a link is looked at, never what it points to, and unlink removes only names.
        std::error_code statusError;
        if (!std::filesystem::is_regular_file(entry->symlink_status(statusError)) || statusError) continue;
        ::unlink(entry->path().c_str());
    }
}

}  // namespace tarnwell
