#pragma once

#include <filesystem>
#include <string_view>

namespace tarnwell {

// Writes Contents/_CodeSignature/manifest.json and manifest.sig for a bundle: the manifest of what is on
// disk now, signed with an Ed25519 private key (PEM). Sign last: any later change to the bundle breaks it.
// Group and other write permission and sticky bits are taken off every entry first, since the installer
// never keeps them. Throws `UpdateError::signatureInvalid` for a bundle that cannot be described,
// `std::runtime_error` for a bad key or a bundle too large for an update, and
// `std::filesystem::filesystem_error` when the bundle cannot be changed or the files cannot be written.
void signBundle(const std::filesystem::path& bundle, std::string_view privateKeyPEM);

}  // namespace tarnwell
