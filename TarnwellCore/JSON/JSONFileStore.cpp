#include "TarnwellCore/JSON/JSONFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnwell {

namespace {

int injected(const FileFaultHook& faults, FileStep step) {
    return faults ? faults(step) : 0;
}

// Closes a descriptor on every path out of a function.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error that a deferred write may surface only here.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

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

void syncDirectory(const std::filesystem::path& directory, const std::filesystem::path& file,
                   const FileFaultHook& faults) {
    int code = injected(faults, FileStep::syncDirectory);
    if (code == 0) {
        Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            code = errno;
        } else if (::fsync(fd.get()) != 0 && errno != EINVAL) {
            // EINVAL: the file system cannot flush directories; there is nothing more to do.
            code = errno;
        }
    }
    if (code != 0) throw FileError(FileError::Operation::write, code, file);
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, const FileFaultHook& faults) {
    int code = injected(faults, FileStep::read);
    if (code == ENOENT) return std::nullopt;
    if (code != 0) throw FileError(FileError::Operation::read, code, path);

    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const FileFaultHook& faults) {
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";

    if (const int code = injected(faults, FileStep::createDirectory); code != 0) {
        throw FileError(FileError::Operation::createDirectory, code, directory);
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw FileError(FileError::Operation::createDirectory, error.value(), directory);

    std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) throw FileError(FileError::Operation::write, errno, path);

    const auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        throw FileError(FileError::Operation::write, code, path);
    };
    int code = injected(faults, FileStep::writeTemporary);
    if (code == 0) code = writeAll(fd.get(), bytes);
    if (code != 0) fail(code);

    code = injected(faults, FileStep::syncTemporary);
    if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
    if (code == 0) code = fd.close();
    if (code != 0) fail(code);

    code = injected(faults, FileStep::replace);
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) fail(code);

    syncDirectory(directory, path, faults);
}

}  // namespace tarnwell
