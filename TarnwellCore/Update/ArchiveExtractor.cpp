#include "TarnwellCore/Update/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Support/Cancellation.h"
#include "TarnwellCore/Update/LinkResolver.h"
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

void checkEntry(archive_entry* entry, const std::string& name) {
    if (name.empty()) throw UpdateError::unzipFailed("an entry has no name");
    if (name.front() == '/') throw UpdateError::unzipFailed(inQuotes(name) + " has an absolute path");
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) {
            throw UpdateError::unzipFailed(inQuotes(name) + " points outside the archive");
        }
        start = end + 1;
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
}

std::string escapingLink(const std::string& name) {
    return inQuotes(name) + " is a symbolic link that points outside the archive";
}

// Keeps the tree written so far in view, so that no entry is written through a link and no link leads
// outside, however the links of the archive combine. The library's own refusal to write through links
// stays on behind this, but nothing here relies on it.
class LinkGuard {
  public:
    void check(archive_entry* entry, const std::string& name) {
        const std::string path = LinkResolver::normalised(name);
        if (auto link = links_.linkOnTheWay(path)) {
            throw UpdateError::unzipFailed(inQuotes(name) + " lies behind the symbolic link " +
                                           inQuotes(*link));
        }
        const bool isLink = archive_entry_filetype(entry) == AE_IFLNK;
        // A link must not take the place of something already written (files may already lie below it),
        // and nothing may take the place of a link that others resolve through.
        if (links_.isLink(path) || (isLink && written_.contains(path))) {
            throw UpdateError::unzipFailed(inQuotes(name) + " replaces an earlier entry");
        }
        if (isLink) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || path.empty() || !links_.resolve(path, target)) {
                throw UpdateError::unzipFailed(escapingLink(name));
            }
            links_.add(path, target);
            names_.emplace(path, name);
        }
        // The entry and every folder the library creates on the way to it.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            written_.insert(path.substr(0, slash));
        }
        written_.insert(path);
    }

    // A link may lead through a path that only a later entry turned into a link, so every link is resolved
    // once more against the finished tree.
    void checkFinishedTree() const {
        if (auto link = links_.firstEscapingLink())
            throw UpdateError::unzipFailed(escapingLink(names_.at(*link)));
    }

  private:
    LinkResolver links_;
    std::set<std::string> written_;
    std::map<std::string, std::string> names_;  // normalised path to the entry's name in the archive
};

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
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    LinkGuard links;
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
        links.check(entry, name);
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
            // A warning here is a damaged entry (bad CRC, wrong size): its bytes can't be trusted.
            if (readStatus != ARCHIVE_OK) {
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
    links.checkFinishedTree();
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        throw UpdateError::unzipFailed(libraryMessage(writer.get()));
    }
}

}  // namespace tarnwell
