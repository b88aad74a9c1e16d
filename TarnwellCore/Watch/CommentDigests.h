#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Model/PRComment.h"

namespace tarnwell {

// Lowercase hexadecimal SHA-256 of the UTF-8 bytes of a comment body: how an edit is noticed without
// storing every body.
std::string commentDigest(std::string_view body);

// The digest of each comment by id; for a repeated id the last one reported wins.
std::map<std::string, std::string> commentDigests(const std::vector<PRComment>& comments);

}  // namespace tarnwell
