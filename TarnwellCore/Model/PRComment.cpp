/*
 * Gives comment kinds their text names and moves whole comments to and from JSON, with a matching
 * hash. The kind functions share one name table, so writing and reading agree on the spelling. A
 * comment's decoder reaches that table through the decoder for its kind.
 */
#include "TarnwellCore/Model/PRComment.h"

#include "TarnwellCore/Model/Hashing.h"

namespace tarnwell {
namespace {

// A new kind needs a row here: without one, rawValue falls back to "issueComment" and
// commentKindFromRawValue cannot find it.
constexpr EnumName<CommentKind> commentKindNames[] = {{CommentKind::issueComment, "issueComment"},
                                                      {CommentKind::reviewComment, "reviewComment"},
                                                      {CommentKind::review, "review"},
                                                      {CommentKind::note, "note"}};

}  // namespace

std::string_view rawValue(CommentKind kind) {
    for (const auto& [candidate, name] : commentKindNames) {
        if (candidate == kind) return name;
    }
    // Serves a value outside the table. JSON writing goes through enumToJSON instead and does not
    // pass here.
    return "issueComment";
}

std::optional<CommentKind> commentKindFromRawValue(std::string_view text) {
    for (const auto& [candidate, name] : commentKindNames) {
        // The match is exact: "review" gives a kind, "Review" gives nothing.
        if (name == text) return candidate;
    }
    return std::nullopt;
}

JSONValue toJSON(CommentKind kind, DateStyle) {
    return enumToJSON(kind, commentKindNames);
}

template <>
CommentKind fromJSON<CommentKind>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, commentKindNames);
}

JSONValue toJSON(const PRComment& comment, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("id", comment.id);
    writer.set("author", comment.author);
    writer.set("body", comment.body);
    // The url, path and avatar may be absent; the other five fields are set each time and required
    // on reading.
    writer.setIfPresent("url", comment.url);
    writer.set("createdAt", comment.createdAt);
    writer.set("kind", comment.kind);
    writer.setIfPresent("path", comment.path);
    writer.setIfPresent("authorAvatarURL", comment.authorAvatarURL);
    return writer.build();
}

template <>
PRComment fromJSON<PRComment>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    PRComment comment;
    comment.id = reader.required<std::string>("id");
    comment.author = reader.required<std::string>("author");
    comment.body = reader.required<std::string>("body");
    comment.url = reader.optional<URL>("url");
    comment.createdAt = reader.required<Date>("createdAt");
    comment.kind = reader.required<CommentKind>("kind");
    comment.path = reader.optional<std::string>("path");
    comment.authorAvatarURL = reader.optional<URL>("authorAvatarURL");
    return comment;
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::PRComment>::operator()(const tarnwell::PRComment& comment) const noexcept {
    using tarnwell::hashField;
    // Takes all eight fields, so an edited body changes what is hashed even when the id stays the
    // same.
    std::size_t seed = 0;
    hashField(seed, comment.id);
    hashField(seed, comment.author);
    hashField(seed, comment.body);
    hashField(seed, comment.url);
    hashField(seed, comment.createdAt.secondsSinceReferenceDate);
    hashField(seed, comment.kind);
    hashField(seed, comment.path);
    hashField(seed, comment.authorAvatarURL);
    return seed;
}
