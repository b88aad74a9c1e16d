#pragma once

#include <string>
#include <vector>

#include "TarnwellCore/Update/SignatureVerifying.h"

namespace tarnwell {

// Accepts a bundle only when its manifest is signed by one of the trusted Ed25519 keys and describes the
// bundle exactly: every file, folder and link, with nothing added, removed or changed.
class CodeSignatureVerifier : public SignatureVerifying {
  public:
    // Trusts the keys pinned by the build (TARNWELL_UPDATE_PUBLIC_KEYS).
    CodeSignatureVerifier();
    // Trusts the given keys, 64 hex digits each.
    explicit CodeSignatureVerifier(std::vector<std::string> publicKeysHex);

    static std::vector<std::string> pinnedPublicKeys();

    void verify(const std::filesystem::path& bundle) const override;

  private:
    std::vector<std::string> publicKeys_;
};

}  // namespace tarnwell
