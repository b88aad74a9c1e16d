/*
 * Describes a bundle as a map from relative path to entry, turns that map into JSON text and back,
 * and compares two such maps. Signing runs scan and then encoded on the result. Checking runs
 * decode on the signed text, scan on the disk and then difference on both. The comparison works
 * because scan and decode fill an entry the same way: fields that don't apply to its type keep
 * their defaults.
 */
#include "TarnwellCore/Update/BundleManifest.h"

#include <sys/stat.h>

#include <optional>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "TarnwellCore/Update/LinkResolver.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {

namespace {

// Written by encoded and demanded by decode, so changing it makes manifests that are already
// signed unreadable here.
constexpr int manifestFormat = 1;

// One table serves both directions, so the words written and the words accepted can't drift apart.
// They are part of the signed text: renaming one breaks the reading of existing manifests.
constexpr EnumName<BundleManifestEntry::Type> typeNames[] = {
    {BundleManifestEntry::Type::file, "file"},
    {BundleManifestEntry::Type::directory, "directory"},
    {BundleManifestEntry::Type::symlink, "symlink"},
};

std::string inQuotes(std::string_view path) {
    return "“" + std::string(path) + "”";
}

// Walks depth first and adds to the same `entries` and `links` at every level. `bundle` stays the
// top folder throughout, since keys are relative to it, while `directory` moves down.
void scanDirectory(const std::filesystem::path& bundle, const std::filesystem::path& directory,
                   BundleManifest::Entries& entries, LinkResolver& links) {
    std::error_code error;
    std::filesystem::directory_iterator iterator(directory, error);
    if (error) throw UpdateError::signatureInvalid(inQuotes(directory.string()) + " couldn't be listed");
    for (const auto& item : iterator) {
        // For the bundle /tmp/A.app, the item /tmp/A.app/Contents/Info.json gets the key
        // "Contents/Info.json".
        const std::string relative = item.path().lexically_relative(bundle).generic_string();
        // The manifest can't hold its own hash, so this folder is skipped with all it contains.
        // Only this exact path matches; a folder of the same name elsewhere in the bundle is
        // listed like any other.
        if (relative == BundleManifest::signatureDirectory) continue;
        struct stat info {};
        // Not `stat`: a link must be described as a link. Followed, a link to a parent folder
        // would make the walk recurse without end.
        if (::lstat(item.path().c_str(), &info) != 0) {
            throw UpdateError::signatureInvalid(inQuotes(relative) + " couldn't be read");
        }
        BundleManifestEntry entry;
        // Drops the file type bits and keeps set-user-ID, set-group-ID and sticky beside the
        // permissions: 0100755 becomes 0755.
        entry.mode = info.st_mode & 07777;
        if (S_ISDIR(info.st_mode)) {
            entry.type = BundleManifestEntry::Type::directory;
            // The folder gets an entry of its own, so even an empty folder added after signing
            // shows up as a difference.
            entries.emplace(relative, entry);
            scanDirectory(bundle, item.path(), entries, links);
        } else if (S_ISLNK(info.st_mode)) {
            entry.type = BundleManifestEntry::Type::symlink;
            // Link permission bits mean nothing on Linux and differ between file systems.
            entry.mode = 0;
            // The target is kept as the link spells it, not resolved, so rewriting a link to reach
            // the same file by another spelling counts as a change.
            entry.target = std::filesystem::read_symlink(item.path(), error).string();
            if (error) throw UpdateError::signatureInvalid(inQuotes(relative) + " couldn't be read");
            links.add(relative, entry.target);
            entries.emplace(relative, entry);
        } else if (S_ISREG(info.st_mode)) {
            entry.type = BundleManifestEntry::Type::file;
            entry.size = info.st_size;
            auto digest = ed25519::sha256HexOfFile(item.path());
            if (!digest) throw UpdateError::signatureInvalid(inQuotes(relative) + " couldn't be read");
            entry.sha256 = std::move(*digest);
            entries.emplace(relative, entry);
        } else {
            // Sockets, FIFOs and devices have no fixed content to hash. Refusing them, rather than
            // skipping them, keeps them from going unnoticed.
            throw UpdateError::signatureInvalid(inQuotes(relative) +
                                                " is neither a file, a folder nor a link");
        }
    }
}

}  // namespace

BundleManifest BundleManifest::scan(const std::filesystem::path& bundle) {
    Entries entries;
    LinkResolver links;
    scanDirectory(bundle, bundle, entries, links);
    // Links are judged together: each may look harmless alone and still lead out through another.
    if (auto link = links.firstEscapingLink()) {
        throw UpdateError::signatureInvalid(inQuotes(*link) + " links outside the bundle");
    }
    return BundleManifest(std::move(entries));
}

// The signature covers exactly these bytes. The verifier checks it over the text as read and
// compares decoded entries, never encoding again, so a change of layout here leaves older
// manifests valid.
std::string BundleManifest::encoded() const {
    JSONValue::Object files;
    for (const auto& [path, entry] : entries_) {
        JSONObjectWriter writer(DateStyle::iso8601);
        writer.set("type", enumToJSON(entry.type, typeNames));
        writer.set("mode", entry.mode);
        // Which fields are written depends on the type, and decode requires the same ones for each
        // type; change both together.
        if (entry.type == BundleManifestEntry::Type::file) {
            writer.set("size", entry.size);
            writer.set("sha256", entry.sha256);
        }
        if (entry.type == BundleManifestEntry::Type::symlink) writer.set("target", entry.target);
        files.emplace(path, writer.build());
    }
    JSONObjectWriter writer(DateStyle::iso8601);
    writer.set("format", manifestFormat);
    writer.set("files", JSONValue(std::move(files)));
    return writeJSON(writer.build(), JSONStyle::toolResult) + "\n";
}

BundleManifest BundleManifest::decode(std::string_view text) {
    try {
        const JSONValue value = parseJSON(text);
        JSONObjectReader reader(value, DateStyle::iso8601);
        // Checked before the entries are read, so a manifest of another format is reported as such
        // and not as one with malformed fields.
        if (reader.required<int>("format") != manifestFormat) {
            throw UpdateError::signatureInvalid("the signature manifest has an unknown format");
        }
        const auto* files = reader.required<JSONValue>("files").objectValue();
        // Only a value that isn't an object ends here. An empty object is accepted and gives a
        // manifest without entries, which then differs from any bundle that has some.
        if (files == nullptr) throw UpdateError::signatureInvalid("the signature manifest lists no files");
        Entries entries;
        for (const auto& [path, member] : *files) {
            JSONObjectReader fields(member, DateStyle::iso8601);
            BundleManifestEntry entry;
            entry.type = enumFromJSON(fields.required<JSONValue>("type"), typeNames);
            entry.mode = fields.required<std::uint32_t>("mode");
            if (entry.type == BundleManifestEntry::Type::file) {
                entry.size = fields.required<std::int64_t>("size");
                entry.sha256 = fields.required<std::string>("sha256");
            }
            if (entry.type == BundleManifestEntry::Type::symlink) {
                entry.target = fields.required<std::string>("target");
            }
            entries.emplace(path, std::move(entry));
        }
        return BundleManifest(std::move(entries));
    } catch (const UpdateError&) {
        // Keeps the messages thrown above as they are, without the "malformed" prefix that the
        // next handler adds.
        throw;
    } catch (const std::exception& error) {
        throw UpdateError::signatureInvalid(std::string("the signature manifest is malformed: ") +
                                            error.what());
    }
}

// Takes two passes, since neither finds everything: the first sees missing and changed entries,
// the second sees added ones. With a and b signed but a and c on disk, the answer is that b is
// missing; c is named only once all signed entries match.
std::optional<std::string> BundleManifest::difference(const BundleManifest& signedManifest,
                                                      const BundleManifest& onDisk) {
    for (const auto& [path, entry] : signedManifest.entries_) {
        const auto found = onDisk.entries_.find(path);
        if (found == onDisk.entries_.end()) return inQuotes(path) + " is missing";
        // Compares every field, so a mode going from 0644 to 0755 is enough, even with the same
        // content.
        if (found->second != entry) return inQuotes(path) + " was changed after signing";
    }
    for (const auto& [path, entry] : onDisk.entries_) {
        if (!signedManifest.entries_.contains(path))
            return inQuotes(path) + " isn't covered by the signature";
    }
    return std::nullopt;
}

}  // namespace tarnwell
