#pragma once

#include <filesystem>

namespace tarnwell {

// Decides whether an unpacked app may replace the running one. Throws `UpdateError::signatureInvalid`
// when it may not.
class SignatureVerifying {
  public:
    virtual ~SignatureVerifying() = default;
    virtual void verify(const std::filesystem::path& bundle) const = 0;
};

}  // namespace tarnwell
