#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/URLCoding.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

enum class CommentKind {
    // In the pull request's conversation.
    issueComment,
    // Attached to a line of a file in a review.
    reviewComment,
    // The body of a submitted review.
    review,
    // A note on a GitLab merge request.
    note,
};

std::string_view rawValue(CommentKind kind);
std::optional<CommentKind> commentKindFromRawValue(std::string_view text);
JSONValue toJSON(CommentKind kind, DateStyle style);
template <>
CommentKind fromJSON<CommentKind>(const JSONValue& value, DateStyle style);

struct PRComment {
    std::string id;
    std::string author;
    // Markdown as the forge stores it.
    std::string body;
    std::optional<URL> url;
    // For a review: when it was submitted.
    Date createdAt;
    CommentKind kind = CommentKind::issueComment;
    // The file of a line comment.
    std::optional<std::string> path;
    std::optional<URL> authorAvatarURL;

    friend bool operator==(const PRComment&, const PRComment&) = default;
};

JSONValue toJSON(const PRComment& comment, DateStyle style);
template <>
PRComment fromJSON<PRComment>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::PRComment> {
    std::size_t operator()(const tarnwell::PRComment& comment) const noexcept;
};
