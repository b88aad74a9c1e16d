// The signed description of a downloaded app and its information file. The input's first byte chooses:
// - even: the rest is the text of Contents/_CodeSignature/manifest.json in a small fixed bundle. A manifest
//   that decodes encodes as text that decodes to the same manifest and encodes to the same text again;
//   one that doesn't fails with signatureInvalid and nothing else. Signed with the trusted key, the bundle
//   is accepted exactly when the manifest decodes and lists the bundle as it is on disk, every entry and
//   nothing more (checked against the harness's own list of what it wrote, not the verifier's scan); with a
//   signature changed in one bit (bit 1 of the first byte) or made by another key (bit 2) it is refused.
//   Every refusal is signatureInvalid.
// - odd: the rest is Contents/Info.json. The trusting reader gives the top-level object of the text when
//   it is one (else an empty object), the untrusting one the same or signatureInvalid; the helper's
//   launcher reads the same identifier as the updater; a build number is read exactly when it is an
//   optional sign and digits within 64 bits.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Update/BundleInfo.h"
#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "TarnwellMCP/Startup/AppLauncher.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/support/TemporaryDirectory.h"

using namespace tarnwell;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, std::string_view bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), mode);
}

// Two bundles in memory (/dev/shm where there is one) for the whole run: one whose signature files each
// input replaces, one whose information file it replaces. The first is laid out as the seeds describe it.
struct Bundles {
    tarnwell::testing::TemporaryDirectory directory{"bundle-fuzz", tarnwell::testing::memoryBackedFolder()};
    const fs::path root = directory.path();
    fs::path signedBundle;
    fs::path infoBundle;
    ed25519::KeyPair trusted = ed25519::generate();
    ed25519::KeyPair other = ed25519::generate();

    Bundles() {
        signedBundle = root / "Signed.app";
        for (const char* folder :
             {"", "Contents", "Contents/MacOS", "Contents/Resources", "Contents/_CodeSignature"}) {
            fs::create_directories(signedBundle / folder);
            ::chmod((signedBundle / folder).c_str(), 0755);
        }
        writeFile(signedBundle / "Contents/Info.json",
                  R"({"CFBundleIdentifier":"dev.tarnwell.Tarnwell","CFBundleVersion":"42"})"
                  "\n",
                  0644);
        writeFile(signedBundle / "Contents/MacOS/Tarnwell", "#!/bin/sh\nexit 0\n", 0755);
        writeFile(signedBundle / "Contents/Resources/notes.md", "# Notes\n", 0644);
        fs::create_symlink("Resources/notes.md", signedBundle / "Contents/Notes.md");
        infoBundle = root / "Info.app";
        fs::create_directories(infoBundle / "Contents");
    }
};

Bundles& bundles() {
    static Bundles instance;
    return instance;
}

// What the fixed bundle holds, written out by hand rather than scanned, so the check below does not share
// the verifier's own walk of the bundle or its comparison. Links carry no permission bits; the signature
// folder is not part of the bundle's description.
struct ExpectedEntry {
    std::string_view path;
    BundleManifestEntry::Type type;
    std::uint32_t mode;
    std::int64_t size;
    std::string_view sha256;
    std::string_view target;
};

constexpr ExpectedEntry bundleOnDisk[] = {
    {"Contents", BundleManifestEntry::Type::directory, 0755, 0, "", ""},
    {"Contents/Info.json", BundleManifestEntry::Type::file, 0644, 70,
     "36bb63ff6b0a16f4f28eeccdde591b11528cb321bd8bea55ecc8d1d7462604ca", ""},
    {"Contents/MacOS", BundleManifestEntry::Type::directory, 0755, 0, "", ""},
    {"Contents/MacOS/Tarnwell", BundleManifestEntry::Type::file, 0755, 17,
     "306c6ca7407560340797866e077e053627ad409277d1b9da58106fce4cf717cb", ""},
    {"Contents/Notes.md", BundleManifestEntry::Type::symlink, 0, 0, "", "Resources/notes.md"},
    {"Contents/Resources", BundleManifestEntry::Type::directory, 0755, 0, "", ""},
    {"Contents/Resources/notes.md", BundleManifestEntry::Type::file, 0644, 8,
     "365d0b84ae63c2afc293dedd2b00bdf0dc8d6ef70c9297d90f9e5682ab0d72ee", ""},
};

bool sameAs(const BundleManifestEntry& listed, const ExpectedEntry& expected) {
    if (listed.type != expected.type || listed.mode != expected.mode) return false;
    switch (expected.type) {
        case BundleManifestEntry::Type::file:
            return listed.size == expected.size && listed.sha256 == expected.sha256;
        case BundleManifestEntry::Type::symlink:
            return listed.target == expected.target;
        case BundleManifestEntry::Type::directory:
            return true;
    }
    return false;
}

// A signed manifest covers the bundle when every entry on disk is listed with its type, mode and content,
// and it lists nothing else: a file on disk that the signature does not name is as bad as a changed one.
bool listsExactlyTheBundle(const BundleManifest& manifest) {
    const auto& listed = manifest.entries();
    for (const ExpectedEntry& expected : bundleOnDisk) {
        const auto found = listed.find(std::string(expected.path));
        if (found == listed.end() || !sameAs(found->second, expected)) return false;
    }
    for (const auto& [path, entry] : listed) {
        bool onDisk = false;
        for (const ExpectedEntry& expected : bundleOnDisk) onDisk = onDisk || path == expected.path;
        if (!onDisk) return false;
    }
    return true;
}

std::optional<BundleManifest> decodeManifest(std::string_view text) {
    try {
        return BundleManifest::decode(text);
    } catch (const UpdateError& error) {
        FUZZ_CHECK(error.kind() == UpdateError::Kind::signatureInvalid,
                   std::string("a manifest refusal that isn't signatureInvalid: ") + error.what());
        return std::nullopt;
    } catch (const std::exception& error) {
        FUZZ_CHECK(false,
                   std::string("decoding the manifest threw ") + error.what() + " for " + fuzz::quoted(text));
    }
    return std::nullopt;
}

void checkManifest(unsigned char choice, std::string_view text) {
    const std::string what = "manifest " + fuzz::quoted(text);
    const auto manifest = decodeManifest(text);
    if (manifest) {
        const std::string encoded = manifest->encoded();
        const auto again = decodeManifest(encoded);
        FUZZ_CHECK(again && *again == *manifest,
                   "the encoded manifest " + fuzz::quoted(encoded) + " reads differently, " + what);
        FUZZ_CHECK(again->encoded() == encoded, "encoding twice differs, " + what);
    }

    Bundles& b = bundles();
    const bool tampered = (choice & 2) != 0;
    const bool otherKey = (choice & 4) != 0;
    std::string signature = ed25519::sign(otherKey ? b.other.privateKeyPEM : b.trusted.privateKeyPEM, text);
    if (tampered)
        signature[static_cast<std::size_t>(choice >> 3) % signature.size()] ^=
            static_cast<char>(1 << (choice % 8));
    writeFile(b.signedBundle / BundleManifest::manifestPath, text, 0644);
    writeFile(b.signedBundle / BundleManifest::signaturePath, signature, 0644);

    bool accepted = false;
    try {
        CodeSignatureVerifier({b.trusted.publicKeyHex}).verify(b.signedBundle);
        accepted = true;
    } catch (const UpdateError& error) {
        FUZZ_CHECK(error.kind() == UpdateError::Kind::signatureInvalid,
                   std::string("a refusal that isn't signatureInvalid: ") + error.what() + ", " + what);
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, std::string("verifying threw ") + error.what() + ", " + what);
    }
    FUZZ_CHECK(!accepted || (!tampered && !otherKey), "a bad signature was accepted, " + what);
    if (!tampered && !otherKey) {
        const bool describes = manifest && listsExactlyTheBundle(*manifest);
        FUZZ_CHECK(accepted == describes,
                   std::string(accepted ? "accepted" : "refused") + " a manifest that " +
                       (describes ? "describes" : "doesn't describe") + " the bundle, " + what);
    }
}

std::optional<std::int64_t> buildNumberModel(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 30) return std::nullopt;
    __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < INT64_MIN || value > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

void checkInfo(std::string_view text) {
    const std::string what = "Info.json " + fuzz::quoted(text);
    Bundles& b = bundles();
    writeFile(b.infoBundle / bundleInfoRelativePath, text, 0644);

    std::optional<JSONValue::Object> expected;
    try {
        const JSONValue value = parseJSON(text);
        if (const auto* object = value.objectValue()) expected = *object;
    } catch (const DecodingError&) {
    }
    const JSONValue::Object trusting = readBundleInfo(b.infoBundle);
    FUZZ_CHECK(trusting == expected.value_or(JSONValue::Object{}), "the information read differs, " + what);
    try {
        FUZZ_CHECK(readUntrustedBundleInfo(b.infoBundle) == trusting,
                   "the untrusting reader differs, " + what);
    } catch (const UpdateError& error) {
        FUZZ_CHECK(error.kind() == UpdateError::Kind::signatureInvalid,
                   std::string("a refusal that isn't signatureInvalid: ") + error.what() + ", " + what);
    }
    FUZZ_CHECK(mcp::AppLauncher::bundleIdentifier(b.infoBundle.string()) ==
                   bundleString(trusting, "CFBundleIdentifier"),
               "the launcher and the updater read different identifiers, " + what);
    const auto version = bundleString(trusting, "CFBundleVersion");
    FUZZ_CHECK(bundleBuildNumber(trusting) == (version ? buildNumberModel(*version) : std::nullopt),
               "the build number is read wrongly, " + what);
    FUZZ_CHECK(parseBuildNumber(text) == buildNumberModel(text),
               "the build number of the text is read wrongly, " + what);
}

}  // namespace

// Signing, hashing and the file reads allocate large buffers for every input; with AddressSanitizer's
// usual 256 MB quarantine each comes from freshly mapped pages, which cost more than the checks. A
// small quarantine still holds every block freed in the last few inputs.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=8";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        checkInfo(rest);
    } else {
        checkManifest(data[0], rest);
    }
    return 0;
}
