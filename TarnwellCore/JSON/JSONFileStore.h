#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Support/FileError.h"

namespace tarnwell {

// The steps of reading and saving a file, for tests that inject failures (CI runs as root, so permissions
// cannot provoke them).
enum class FileStep {
    read,
    createDirectory,
    writeTemporary,
    syncTemporary,
    replace,
    syncDirectory,
    releaseReplaced
};

// Called before each step; a non-zero errno makes that step fail with it.
using FileFaultHook = std::function<int(FileStep)>;

// The whole content of a file; nothing when the file or a directory on its path does not exist. Any other
// failure (no permission, a directory at the path, an I/O error) throws FileError.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, const FileFaultHook& faults = {});

// Replaces the file whole, creating its directory tree first. The bytes go to a temporary file beside the
// target, which is flushed to disk, renamed over the target, and the directory flushed too, so that after
// a crash or power loss a reader finds the old content or the new, never a mixture or an empty file. On
// failure before the rename, the old file is untouched and the temporary file removed. Once the rename
// has happened the save counts as done: a directory flush that fails twice is logged, not thrown.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const FileFaultHook& faults = {});

// The content a save replaced, still linked under a temporary name beside the file: the file system frees a
// large file's blocks and cached pages when its last name goes, which takes a few milliseconds that the save
// need not wait for. Removed when this is destroyed (step `releaseReplaced`; a failure leaves it to the
// clean-up at the next start-up). Empty when there was nothing to keep.
class ReplacedFile {
  public:
    ReplacedFile() = default;
    ReplacedFile(std::filesystem::path path, FileFaultHook faults)
        : path_(std::move(path)), faults_(std::move(faults)) {}
    ReplacedFile(ReplacedFile&& other) noexcept
        : path_(std::exchange(other.path_, {})), faults_(std::move(other.faults_)) {}
    ReplacedFile& operator=(ReplacedFile&& other) noexcept;
    ~ReplacedFile() { release(); }

    void release() noexcept;
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
    FileFaultHook faults_;
};

// As `writeFileAtomically`, but the replaced content is kept under a temporary name until the returned
// object goes, so that freeing it is not part of the save. When the name cannot be made the old file goes
// as `writeFileAtomically` lets it go; the save is not the worse for it.
[[nodiscard]] ReplacedFile writeFileAtomicallyKeepingReplaced(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              const FileFaultHook& faults = {});

// Removes the temporary files that saves of `path` left behind when the process died mid-save: regular
// files beside it named "." + its name + "." + six letters or digits. Links and anything else are left
// alone. Only for start-up, before this process saves the file.
void removeLeftoverTemporaryFiles(const std::filesystem::path& path);

// Keeps one value in one JSON file: pretty-printed, keys sorted, "/" escaped, dates as seconds since
// 2001. Holds nothing but the path; every load reads the file and every save writes it. The owner
// serialises its own calls.
template <class T>
class JSONFileStore {
  public:
    explicit JSONFileStore(std::filesystem::path path, FileFaultHook faults = {})
        : path_(std::move(path)), faults_(std::move(faults)) {}

    const std::filesystem::path& path() const noexcept { return path_; }
    const std::filesystem::path& url() const noexcept { return path_; }

    // The stored value, or nothing for any failure.
    std::optional<T> load() const noexcept {
        try {
            return loadThrowing();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Nothing when there is no file yet or it is empty; FileError when it cannot be read; DecodingError
    // when it does not hold a T.
    std::optional<T> loadThrowing() const {
        const auto bytes = readWholeFile(path_, faults_);
        if (!bytes || bytes->empty()) return std::nullopt;
        return fromJSON<T>(parseJSON(*bytes), DateStyle::secondsSince2001);
    }

    // EncodingError before anything on disk is touched; FileError when the directory or the file cannot
    // be written.
    void save(const T& value) const {
        const std::string bytes = writeJSON(toJSON(value, DateStyle::secondsSince2001), JSONStyle::file);
        writeFileAtomically(path_, bytes, faults_);
    }

    // Saves bytes that the owner encoded itself, for an owner that keeps the encoded text of its parts so
    // a save need not encode the whole value again. They must be what `save` would write. FileError as
    // `save`.
    void saveEncoded(std::string_view bytes) const { writeFileAtomically(path_, bytes, faults_); }

    // As `saveEncoded`, keeping the replaced content until the returned object goes (see `ReplacedFile`).
    [[nodiscard]] ReplacedFile saveEncodedKeepingReplaced(std::string_view bytes) const {
        return writeFileAtomicallyKeepingReplaced(path_, bytes, faults_);
    }

    // See the free function of that name.
    void removeLeftoverTemporaryFiles() const { tarnwell::removeLeftoverTemporaryFiles(path_); }

  private:
    std::filesystem::path path_;
    FileFaultHook faults_;
};

}  // namespace tarnwell
