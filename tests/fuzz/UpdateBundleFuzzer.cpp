// The signed description of a downloaded app and its information file. The input's first byte chooses:
// - even: the rest is the text of Contents/_CodeSignature/manifest.json in a small fixed bundle. A manifest
//   that decodes encodes as text that decodes to the same manifest and encodes to the same text again;
//   one that doesn't fails with signatureInvalid and nothing else. Signed with the trusted key, the bundle
//   is accepted exactly when the manifest decodes and describes the bundle as it is on disk; with a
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
        const bool describes =
            manifest && !BundleManifest::difference(*manifest, BundleManifest::scan(b.signedBundle));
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
