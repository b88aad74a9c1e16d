// The update archive's unpacking. The input is either a zip archive as it is (it starts with "PK") or a
// description of one, an entry per line: a type letter (f file, d directory, l symbolic link, h hard link,
// p named pipe), a tab, the octal mode, a tab, the entry's name, a tab, and the file's content or the
// link's target. The archive is built, unpacked into a fresh folder, and then, whether the unpacking
// succeeded or not:
// - nothing was written beside the destination folder, and nothing in it but files, folders and links;
// - no unpacked link leads outside the destination, however links chain;
// - no set-user-ID or set-group-ID bit is set.
// An unpacking that succeeds had only entries that stay inside: relative names without "..", files,
// folders and links only, no set-ID bits, and the unpacked size within the limit. A refusal is an
// UpdateError, never anything else.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Update/ArchiveExtractor.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/support/TemporaryDirectory.h"

using namespace tarnwell;
namespace fs = std::filesystem;

namespace {

// Small limits: every refusal for size or count is reached with short inputs.
constexpr std::int64_t maxTotalBytes = 1024;
constexpr std::int64_t maxEntries = 16;

struct EntrySpec {
    char type = 'f';
    mode_t mode = 0644;
    std::string name;
    std::string payload;
};

std::vector<EntrySpec> parseDescription(std::string_view text) {
    std::vector<EntrySpec> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string_view> fields;
        for (int i = 0; i < 3; ++i) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) break;
            fields.push_back(line.substr(0, tab));
            line.remove_prefix(tab + 1);
        }
        if (fields.size() < 3 || fields[0].size() != 1) continue;
        EntrySpec entry;
        entry.type = fields[0][0];
        entry.mode = static_cast<mode_t>(std::strtoul(std::string(fields[1]).c_str(), nullptr, 8) & 07777);
        entry.name = std::string(fields[2]);
        entry.payload = std::string(line);
        entries.push_back(std::move(entry));
    }
    return entries;
}

mode_t fileType(char type) {
    switch (type) {
        case 'd': return AE_IFDIR;
        case 'l': return AE_IFLNK;
        case 'p': return AE_IFIFO;
        default: return AE_IFREG;
    }
}

void writeZip(const fs::path& path, const std::vector<EntrySpec>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    // Stored, not deflated: setting up deflate for every input cost more than the rest of the run. Zip
    // inputs as they are (and the zip seeds) still reach the reading of deflated entries.
    archive_write_zip_set_compression_store(writer.get());
    FUZZ_CHECK(archive_write_open_filename(writer.get(), path.c_str()) == ARCHIVE_OK, "the zip can't be written");
    for (const auto& spec : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), spec.name.c_str());
        archive_entry_set_filetype(entry.get(), fileType(spec.type));
        archive_entry_set_perm(entry.get(), spec.mode);
        if (spec.type == 'l') archive_entry_set_symlink(entry.get(), spec.payload.c_str());
        if (spec.type == 'h') archive_entry_set_hardlink(entry.get(), spec.payload.c_str());
        const bool hasData = spec.type == 'f';
        archive_entry_set_size(entry.get(), hasData ? static_cast<la_int64_t>(spec.payload.size()) : 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) continue;
        if (hasData) archive_write_data(writer.get(), spec.payload.data(), spec.payload.size());
    }
    archive_write_close(writer.get());
}

// What the archive holds, as a reader of it sees the entries (the zip writer drops or changes some).
struct ListedEntry {
    std::string name;
    mode_t type = 0;
    mode_t mode = 0;
    bool hardLink = false;
};

struct Listing {
    std::vector<ListedEntry> entries;
    std::int64_t dataBytes = 0;
    bool complete = false;  // false when the archive couldn't be read to its end
};

Listing listArchive(const fs::path& path) {
    Listing listing;
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 65536) != ARCHIVE_OK) return listing;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return listing;
        const char* name = archive_entry_pathname(entry);
        listing.entries.push_back({name != nullptr ? name : "", archive_entry_filetype(entry),
                                   archive_entry_mode(entry), archive_entry_hardlink(entry) != nullptr});
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read < ARCHIVE_WARN) return listing;
            listing.dataBytes += static_cast<std::int64_t>(size);
        }
    }
    listing.complete = true;
    return listing;
}

bool hasDotDot(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool isInside(const fs::path& path, const fs::path& root) {
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

void checkUnpacked(const fs::path& sandbox, const fs::path& root, std::string_view what) {
    for (const auto& item : fs::directory_iterator(sandbox)) {
        const auto name = item.path().filename();
        FUZZ_CHECK(name == "update.zip" || name == "extracted",
                   "unpacking wrote " + item.path().string() + " beside the destination, " + std::string(what));
    }
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat info;
        FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0, "can't inspect " + it->path().string());
        FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode),
                   it->path().string() + " is neither a file, a folder nor a link, " + std::string(what));
        FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID)) == 0,
                   it->path().string() + " has a set-ID bit, " + std::string(what));
        if (S_ISLNK(info.st_mode)) {
            std::error_code resolveError;
            const fs::path resolved = fs::weakly_canonical(it->path(), resolveError);
            // A loop of links leads nowhere, so it can't lead out either.
            if (resolveError) continue;
            FUZZ_CHECK(resolved == root || isInside(resolved, root),
                       it->path().string() + " leads outside to " + resolved.string() + ", " + std::string(what));
        }
    }
}

// Lets the owner remove what the archive made unreadable or unsearchable, for runs that aren't root.
void makeRemovable(const fs::path& directory) {
    ::chmod(directory.c_str(), 0700);
    std::error_code error;
    for (const auto& item : fs::directory_iterator(directory, error)) {
        if (item.is_directory(error) && !item.is_symlink(error)) makeRemovable(item.path());
    }
}

// A private temporary folder for the whole run, removed when the fuzzer exits normally. It lies in memory
// where there is such a file system (see memoryBackedFolder).
class WorkFolder {
  public:
    // Entries may have taken away the write permission that removing them needs.
    ~WorkFolder() { makeRemovable(path()); }
    const fs::path& path() const { return directory_.path(); }

  private:
    tarnwell::testing::TemporaryDirectory directory_{"archive-fuzz", tarnwell::testing::memoryBackedFolder()};
};

const fs::path& workFolder() {
    static const WorkFolder folder;
    return folder.path();
}

}  // namespace

// libarchive and the file system calls allocate large buffers for every input; with AddressSanitizer's
// usual 256 MB quarantine each comes from freshly mapped pages, which cost more than the unpacking. A
// small quarantine still holds every block freed in the last few inputs.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=8";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fs::path sandbox = workFolder() / "run";
    fs::remove_all(sandbox);
    fs::create_directory(sandbox);
    const fs::path archivePath = sandbox / "update.zip";
    const fs::path destination = sandbox / "extracted";

    if (input.starts_with("PK")) {
        std::ofstream(archivePath, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    } else {
        writeZip(archivePath, parseDescription(input));
    }
    const std::string what = "input " + fuzz::quoted(input);

    bool succeeded = false;
    try {
        ArchiveExtractor(UnpackLimits{maxTotalBytes, maxEntries}).extract(archivePath, destination);
        succeeded = true;
    } catch (const UpdateError& error) {
        FUZZ_CHECK(error.kind() == UpdateError::Kind::unzipFailed,
                   std::string("a refusal that isn't unzipFailed: ") + error.what() + ", " + what);
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, std::string("unpacking threw ") + error.what() + ", " + what);
    }

    if (fs::exists(destination)) {
        checkUnpacked(sandbox, fs::canonical(destination), what);
    }
    if (succeeded) {
        const Listing listing = listArchive(archivePath);
        FUZZ_CHECK(listing.complete, "an archive that can't be read was unpacked, " + what);
        FUZZ_CHECK(static_cast<std::int64_t>(listing.entries.size()) <= maxEntries, "too many entries accepted, " + what);
        FUZZ_CHECK(listing.dataBytes <= maxTotalBytes, "accepted " + std::to_string(listing.dataBytes) + " bytes, " + what);
        for (const auto& entry : listing.entries) {
            FUZZ_CHECK(!entry.name.empty() && entry.name.front() != '/' && !hasDotDot(entry.name),
                       "accepted the name " + fuzz::quoted(entry.name) + ", " + what);
            FUZZ_CHECK(!entry.hardLink && (entry.type == AE_IFREG || entry.type == AE_IFDIR || entry.type == AE_IFLNK),
                       "accepted " + fuzz::quoted(entry.name) + " of type " + std::to_string(entry.type) + ", " + what);
            FUZZ_CHECK((entry.mode & (S_ISUID | S_ISGID)) == 0, "accepted the set-ID entry " + fuzz::quoted(entry.name) + ", " + what);
        }
    }
    makeRemovable(sandbox);
    fs::remove_all(sandbox);
    return 0;
}
