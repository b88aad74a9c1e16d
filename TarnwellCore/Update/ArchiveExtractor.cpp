#include "TarnwellCore/Update/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Support/Cancellation.h"
#include "TarnwellCore/Support/SystemErrorText.h"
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

// A failure of the disk writer names the entry and, when the system refused something, the system's reason
// (for a full disk the library says only "Write failed" and keeps the reason in its error number).
std::string writeFailure(const std::string& name, archive* writer) {
    std::string detail = inQuotes(name) + ": " + libraryMessage(writer);
    if (const int code = archive_errno(writer); code > 0) {
        const std::string reason = systemErrorText(code);
        if (detail.find(reason) == std::string::npos) detail += ": " + reason;
    }
    return detail;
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

// Where the archive's permission bits end: nothing it unpacks may be changed by other users, and nothing
// keeps a set-user-ID, set-group-ID or sticky bit (set-ID entries are refused before this).
constexpr mode_t keptPermissions = 0755;

// The top folders (the app bundle itself) and the signature folder with the manifest and its signature lie
// outside what the signed manifest describes, so their modes come from here and never from the archive.
std::optional<mode_t> fixedMode(const std::filesystem::path& relative, mode_t type) {
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.size() == 1 && S_ISDIR(type)) return 0755;
    const bool inContents = parts.size() >= 3 && parts[1] == "Contents" && parts[2] == "_CodeSignature";
    if (inContents && parts.size() == 3 && S_ISDIR(type)) return 0755;
    if (inContents && parts.size() == 4 && S_ISREG(type)) return 0644;
    return std::nullopt;
}

// Runs once everything is on disk, since the library sets folder modes only when the archive is closed, and
// folders it makes on its own (for entries whose folder the archive doesn't list) follow the umask.
void settleModes(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator iterator(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && iterator != fs::recursive_directory_iterator(); iterator.increment(error)) {
        struct stat info {};
        if (::lstat(iterator->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
        const fs::path relative = iterator->path().lexically_relative(root);
        const mode_t current = info.st_mode & 07777;
        const mode_t wanted = fixedMode(relative, info.st_mode).value_or(current & keptPermissions);
        if (wanted != current && ::chmod(iterator->path().c_str(), wanted) != 0) {
            throw UpdateError::unzipFailed(inQuotes(relative.generic_string()) +
                                           ": its permissions couldn't be set: " + systemErrorText(errno));
        }
    }
    if (error) throw UpdateError::unzipFailed(root.string() + " couldn't be listed: " + error.message());
}

using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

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
    // Links are made only once the whole archive has been read and no link leads outside, so a link that
    // escapes only together with a later one is never on disk. Nothing is written through a link anyway.
    std::vector<std::pair<std::string, Entry>> pendingLinks;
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

        archive_entry_set_perm(entry, archive_entry_perm(entry) & keptPermissions);
        archive_entry_set_pathname(entry, (root / name).c_str());
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            pendingLinks.emplace_back(name, Entry(archive_entry_clone(entry), archive_entry_free));
            continue;
        }
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            throw UpdateError::unzipFailed(writeFailure(name, writer.get()));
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
            // The library reports a failed write (a full disk) as a mere warning; the file is then short.
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                throw UpdateError::unzipFailed(writeFailure(name, writer.get()));
            }
            throwIfStopped(stop);
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw UpdateError::unzipFailed(writeFailure(name, writer.get()));
        }
    }
    links.checkFinishedTree();
    for (const auto& [name, link] : pendingLinks) {
        if (archive_write_header(writer.get(), link.get()) < ARCHIVE_WARN ||
            archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw UpdateError::unzipFailed(writeFailure(name, writer.get()));
        }
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        throw UpdateError::unzipFailed(libraryMessage(writer.get()));
    }
    settleModes(root);
}

}  // namespace tarnwell
