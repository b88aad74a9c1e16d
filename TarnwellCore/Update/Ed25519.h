#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// Ed25519 signatures on OpenSSL, for the update signature. Public keys travel as 64 hex digits of the raw
// 32-byte key; private keys as PEM (PKCS #8) files, as `openssl genpkey -algorithm ed25519` writes them.
namespace ed25519 {

struct KeyPair {
    std::string privateKeyPEM;
    std::string publicKeyHex;
};

// A fresh key pair; for tests and for the development key of the build.
KeyPair generate();

// The signature (64 bytes) of `message` with the PEM private key. Throws `std::runtime_error` when the key is
// not an Ed25519 private key.
std::string sign(std::string_view privateKeyPEM, std::string_view message);

// The hex public key belonging to a PEM private key.
std::string publicKeyHex(std::string_view privateKeyPEM);

// True when `signature` is a valid signature of `message` by the key; false for a malformed key too.
bool verify(std::string_view publicKeyHex, std::string_view message, std::string_view signature);

// Lower-case hex of the SHA-256 of a file's bytes; nothing when it cannot be read.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path);

}  // namespace ed25519

}  // namespace tarnwell
