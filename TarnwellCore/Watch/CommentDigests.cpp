/*
 * Fingerprints comment bodies so that detectChanges can spot an edit by comparing short texts.
 */
#include "TarnwellCore/Watch/CommentDigests.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tarnwell {

std::string commentDigest(std::string_view body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    // Two digits per byte: the 32 bytes of SHA-256 give 64 characters.
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0x3f becomes "3" and then "f".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

std::map<std::string, std::string> commentDigests(const std::vector<PRComment>& comments) {
    std::map<std::string, std::string> digests;
    for (const auto& comment : comments) digests.insert_or_assign(comment.id, commentDigest(comment.body));
    return digests;
}

}  // namespace tarnwell
