// sign-bundle: writes Contents/_CodeSignature/manifest.json and manifest.sig for an app bundle.
//
//     sign-bundle --key <ed25519-private-key.pem> <Tarnwell.app>
//     sign-bundle --key <ed25519-private-key.pem> --print-public-key
//
// Group and other write permission and sticky bits are taken off the bundle's entries first; a bundle too
// large for an update (by entries or by manifest) is refused. The key is a PEM file as `openssl genpkey
// -algorithm ed25519` writes it. The public key is printed as the 64 hex digits that the build setting
// TARNWELL_UPDATE_PUBLIC_KEYS takes.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "TarnwellCore/Update/BundleSigner.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace {

int usage() {
    std::cerr << "usage: sign-bundle --key <private-key.pem> <bundle>\n"
                 "       sign-bundle --key <private-key.pem> --print-public-key\n";
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::string keyPath;
    std::string bundle;
    bool printPublicKey = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--key" && i + 1 < argc) {
            keyPath = argv[++i];
        } else if (argument == "--print-public-key") {
            printPublicKey = true;
        } else if (!argument.empty() && argument.front() != '-' && bundle.empty()) {
            bundle = argument;
        } else {
            return usage();
        }
    }
    if (keyPath.empty() || (bundle.empty() && !printPublicKey)) return usage();

    std::ifstream file(keyPath, std::ios::binary);
    if (!file) {
        std::cerr << "sign-bundle: the key " << keyPath << " couldn't be read\n";
        return 66;
    }
    std::ostringstream key;
    key << file.rdbuf();

    try {
        if (printPublicKey) {
            std::cout << tarnwell::ed25519::publicKeyHex(key.str()) << "\n";
            return 0;
        }
        tarnwell::signBundle(bundle, key.str());
    } catch (const tarnwell::UpdateError& error) {
        // The sentence of a refused update says nothing here; the detail names what can't be signed.
        std::cerr << "sign-bundle: " << error.text() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "sign-bundle: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
