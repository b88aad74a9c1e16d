/*
 * Creates Ed25519 keys, signs and checks messages, and hashes files through OpenSSL's EVP
 * interface. Keys come in as text and are parsed again on each call, so no state is kept between
 * calls. OpenSSL objects sit in `unique_ptr`s with their own free functions, so early returns and
 * exceptions release them. Making or reading a key and signing throw on failure, while checking
 * answers false and file hashing answers nothing.
 */
#include "TarnwellCore/Update/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tarnwell::ed25519 {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MDContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr std::size_t keyLength = 32;

std::string toHex(const unsigned char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

// Takes either letter case: "4F" gives 4 * 16 + 15 = 79, one byte. An odd length or any other
// character gives nothing, but empty text gives an empty string, so the caller must check the
// length.
std::optional<std::string> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

PKey readPrivateKey(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // PEM can hold other key types, such as RSA, which the 32-byte handling here can't use.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw std::runtime_error("The key is not an Ed25519 private key in PEM form.");
    }
    return key;
}

std::string rawPublicKeyHex(EVP_PKEY* key) {
    unsigned char raw[keyLength];
    std::size_t length = sizeof raw;
    // `length` goes in as the room in `raw` and comes back as the bytes written. A private key
    // works here too, since it carries its public half.
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != keyLength) {
        throw std::runtime_error("The public key couldn't be read.");
    }
    return toHex(raw, length);
}

}  // namespace

KeyPair generate() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) {
        throw std::runtime_error("An Ed25519 key couldn't be generated.");
    }
    // Takes ownership at once, so the key is freed if writing the PEM throws.
    PKey key(raw, EVP_PKEY_free);
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("An Ed25519 key couldn't be written.");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // `data` points into memory owned by `bio`, so the text is copied out before `bio` goes.
    return KeyPair{std::string(data, static_cast<std::size_t>(length)), rawPublicKeyHex(key.get())};
}

std::string sign(std::string_view privateKeyPEM, std::string_view message) {
    const PKey key = readPrivateKey(privateKeyPEM);
    MDContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 does its own hashing, so the digest is null and the message goes in whole through
    // the one-shot call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("The message couldn't be signed.");
    }
    return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string publicKeyHex(std::string_view privateKeyPEM) {
    const PKey key = readPrivateKey(privateKeyPEM);
    return rawPublicKeyHex(key.get());
}

bool verify(std::string_view publicKeyHex, std::string_view message, std::string_view signature) {
    const auto raw = fromHex(publicKeyHex);
    if (!raw || raw->size() != keyLength) return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(raw->data()), raw->size()),
             EVP_PKEY_free);
    MDContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // OpenSSL may return a negative number for errors other than a mismatch; comparing with 1
    // keeps that from reading as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    MDContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    char buffer[65536];
    while (file) {
        file.read(buffer, sizeof buffer);
        const auto count = file.gcount();
        // The last read usually comes up short and sets the fail state, yet its bytes still count:
        // 70000 bytes arrive as 65536 and then 4464. An empty file yields the hash of no bytes.
        if (count > 0 && EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(count)) != 1) {
            return std::nullopt;
        }
    }
    // The loop ends at the end of the file and on a read error alike; `bad` keeps the hash of a
    // partial read from being returned.
    if (file.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return toHex(digest, length);
}

}  // namespace tarnwell::ed25519
