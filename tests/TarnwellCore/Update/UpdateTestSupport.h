#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "TarnwellCore/Support/URL.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell {
// Failures show the sentence and the payload instead of bytes.
inline void PrintTo(const UpdateError& error, std::ostream* out) {
    *out << "UpdateError(" << static_cast<int>(error.kind()) << ", " << error.number() << ", \""
         << error.text() << "\", " << error.announcedBuild() << ")";
}
}  // namespace tarnwell

namespace tarnwell::testing {

void writeFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644);
std::string readFile(const std::filesystem::path& path);

// A bundle with Contents/Info.json and an executable Contents/MacOS/Tarnwell.
void makeBundle(const std::filesystem::path& bundle, const std::string& identifier,
                const std::string& version, const std::string& build,
                const std::string& executableText = "#!/bin/sh\nexit 0\n");

// A zip archive written with libarchive, so tests can put entries in it that no zip tool would write.
class ZipBuilder {
  public:
    ZipBuilder& file(const std::string& name, const std::string& bytes, mode_t mode = 0644);
    ZipBuilder& directory(const std::string& name, mode_t mode = 0755);
    ZipBuilder& symlink(const std::string& name, const std::string& target);
    // Gives the entry of that name, added before, other permission bits.
    ZipBuilder& mode(const std::string& name, mode_t mode);
    // Stores the entries uncompressed, so a test can find and damage their bytes in the archive.
    ZipBuilder& stored();
    // Every file, folder and link below `root`, named relative to `root`'s parent (so "X.app/...").
    ZipBuilder& tree(const std::filesystem::path& root);
    void write(const std::filesystem::path& archive) const;

  private:
    struct Entry {
        std::string name;
        enum class Type { file, directory, symlink } type;
        std::string bytes;  // contents or link target
        mode_t mode;
    };
    std::vector<Entry> entries_;
    bool stored_ = false;
};

// A local HTTPS server (tests/TarnwellCore/Update/serve_https.py) with a throw-away certificate for
// 127.0.0.1, serving the files below `root`.
class TestHTTPSServer {
  public:
    explicit TestHTTPSServer(std::filesystem::path root);
    ~TestHTTPSServer();
    TestHTTPSServer(const TestHTTPSServer&) = delete;
    TestHTTPSServer& operator=(const TestHTTPSServer&) = delete;

    URL url(const std::string& path) const;
    const std::filesystem::path& certificate() const { return certificate_; }

  private:
    TemporaryDirectory keys_;
    std::filesystem::path certificate_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tarnwell::testing
