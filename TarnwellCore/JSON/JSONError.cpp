/*
 * Builds decoding errors whose path grows at the front while they unwind, recomposing the stored
 * text at each step so that what() can return a pointer into it.
 */
#include "TarnwellCore/JSON/JSONError.h"

#include <utility>

namespace tarnwell {

namespace {

std::string composeText(const std::string& description, const std::string& path) {
    if (path.empty()) return description;
    return description + " (coding path: " + path + ")";
}

}  // namespace

// text_ is composed from the members, since the parameters have been moved from by then; this
// relies on text_ being declared last.
DecodingError::DecodingError(Kind kind, std::string description, std::string path)
    : Error(description),
      kind_(kind),
      description_(std::move(description)),
      path_(std::move(path)),
      text_(composeText(description_, path_)) {}

void DecodingError::prependKey(std::string_view key) {
    prependComponent(std::string(key));
}

void DecodingError::prependIndex(std::size_t index) {
    prependComponent("[" + std::to_string(index) + "]");
}

void DecodingError::prependComponent(std::string component) {
    // An index attaches without a dot: "watches" before "[3].id" gives "watches[3].id", while
    // "[3]" before "id" gives "[3].id".
    if (!path_.empty() && path_.front() != '[') component += '.';
    path_ = component + path_;
    text_ = composeText(description_, path_);
}

}  // namespace tarnwell
