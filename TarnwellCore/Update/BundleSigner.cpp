#include "TarnwellCore/Update/BundleSigner.h"

#include <fstream>
#include <system_error>

#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/Ed25519.h"

namespace tarnwell {

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::remove(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        throw std::filesystem::filesystem_error("The signature couldn't be written", path,
                                                std::make_error_code(std::errc::io_error));
    }
}

}  // namespace

void signBundle(const std::filesystem::path& bundle, std::string_view privateKeyPEM) {
    const std::string manifest = BundleManifest::scan(bundle).encoded();
    const std::string signature = ed25519::sign(privateKeyPEM, manifest);
    const auto directory = bundle / BundleManifest::signatureDirectory;
    std::filesystem::create_directories(directory);
    writeFile(bundle / BundleManifest::manifestPath, manifest);
    writeFile(bundle / BundleManifest::signaturePath, signature);
}

}  // namespace tarnwell
