#include "TarnwellCore/Update/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "TarnwellCore/Support/Cancellation.h"
#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string inQuotes(const std::string& name) {
    return "“" + name + "”";
}

std::string libraryMessage(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown error";
}

// Splits a relative path into its components, without empty and "." components.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

void checkEntry(archive_entry* entry, const std::string& name) {
    if (name.empty()) throw UpdateError::unzipFailed("an entry has no name");
    if (name.front() == '/') throw UpdateError::unzipFailed(inQuotes(name) + " has an absolute path");
    for (const auto& part : components(name)) {
        if (part == "..") throw UpdateError::unzipFailed(inQuotes(name) + " points outside the archive");
    }
    if (archive_entry_hardlink(entry) != nullptr) {
        throw UpdateError::unzipFailed(inQuotes(name) + " is a hard link");
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
        throw UpdateError::unzipFailed(inQuotes(name) + " is neither a file, a folder nor a symbolic link");
    }
    if ((archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0) {
        throw UpdateError::unzipFailed(inQuotes(name) + " has a set-user-ID or set-group-ID bit");
    }
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !relativeLinkStaysInside(name, target)) {
            throw UpdateError::unzipFailed(inQuotes(name) +
                                           " is a symbolic link that points outside the archive");
        }
    }
}

}  // namespace

void ArchiveExtractor::extract(const std::filesystem::path& archivePath,
                               const std::filesystem::path& destination, std::stop_token stop) const {
    ReadArchive reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 65536) != ARCHIVE_OK) {
        throw UpdateError::unzipFailed(libraryMessage(reader.get()));
    }

    std::error_code error;
    if (!std::filesystem::create_directory(destination, error) || error) {
        throw UpdateError::unzipFailed(destination.string() + " couldn't be created");
    }

    // Entries are written under the real path of the destination, so the library's symlink guard meets no
    // link above it. (Absolute entry names are refused by checkEntry; the library's own absolute-path guard
    // cannot be used because the names it sees are rooted at the destination.)
    const std::filesystem::path root = std::filesystem::canonical(destination, error);
    if (error) throw UpdateError::unzipFailed(destination.string() + " couldn't be opened");

    WriteArchive writer(archive_write_disk_new(), archive_write_free);
    // The library's own guards stand behind the checks above: they also refuse writing through a link that
    // an earlier entry planted.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    std::int64_t entries = 0;
    std::int64_t totalBytes = 0;
    archive_entry* entry = nullptr;
    while (true) {
        throwIfStopped(stop);
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) throw UpdateError::unzipFailed(libraryMessage(reader.get()));

        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName != nullptr ? rawName : "";
        if (++entries > limits_.maxEntries) {
            throw UpdateError::unzipFailed(inQuotes(name) + " exceeds the limit of " +
                                           std::to_string(limits_.maxEntries) + " entries");
        }
        checkEntry(entry, name);
        if (archive_entry_size_is_set(entry) &&
            archive_entry_size(entry) > limits_.maxTotalBytes - totalBytes) {
            throw UpdateError::unzipFailed(inQuotes(name) + " makes the unpacked app larger than allowed");
        }

        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_pathname(entry, (root / name).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            throw UpdateError::unzipFailed(inQuotes(name) + ": " + libraryMessage(writer.get()));
        }

        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        while (true) {
            const int readStatus = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (readStatus == ARCHIVE_EOF) break;
            if (readStatus < ARCHIVE_WARN) {
                throw UpdateError::unzipFailed(inQuotes(name) + ": " + libraryMessage(reader.get()));
            }
            // Sizes in the headers may lie; what counts is what is written.
            totalBytes += static_cast<std::int64_t>(size);
            if (totalBytes > limits_.maxTotalBytes) {
                throw UpdateError::unzipFailed(inQuotes(name) +
                                               " makes the unpacked app larger than allowed");
            }
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                throw UpdateError::unzipFailed(inQuotes(name) + ": " + libraryMessage(writer.get()));
            }
            throwIfStopped(stop);
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw UpdateError::unzipFailed(inQuotes(name) + ": " + libraryMessage(writer.get()));
        }
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        throw UpdateError::unzipFailed(libraryMessage(writer.get()));
    }
}

}  // namespace tarnwell
