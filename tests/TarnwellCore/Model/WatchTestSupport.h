#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/PRComment.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell::watchtest {

inline URL url(std::string_view text) {
    auto parsed = URL::parse(text);
    if (!parsed) throw std::invalid_argument("bad test URL " + std::string(text));
    return *parsed;
}

inline std::string repeat(std::string_view piece, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += piece;
    return result;
}

// The carrier of each date style: files are pretty with numbers, IPC lines compact with ISO-8601 texts.
inline JSONStyle carrier(DateStyle style) {
    return style == DateStyle::secondsSince2001 ? JSONStyle::file : JSONStyle::ipcLine;
}

// Encodes, writes as text, reads the text back and decodes, as a file or an IPC line would carry it.
template <class T>
T roundTrip(const T& value, DateStyle style) {
    return fromJSON<T>(parseJSON(writeJSON(toJSON(value, style), carrier(style))), style);
}

// Compact text with sorted keys and "/" unescaped, for comparing whole shapes.
template <class T>
std::string compact(const T& value, DateStyle style) {
    return writeJSON(toJSON(value, style), JSONStyle::helperLine);
}

template <class T>
T decodeText(std::string_view json, DateStyle style) {
    return fromJSON<T>(parseJSON(json), style);
}

inline PRKey githubKey() {
    return PRKey(Forge::github, "github.com", "owner/repo", 42);
}
inline PRKey gitlabKey() {
    return PRKey(Forge::gitlab, "gitlab.example.com:8443", "group/sub/app", 7);
}

// Dates with whole milliseconds survive the ISO-8601 form exactly.
inline constexpr Date createdDate{760000000.125};
inline constexpr Date laterDate{760003600.5};

inline PRComment sampleComment(std::string author = "Alice") {
    return PRComment{
        .id = "IC_kwDO123",
        .author = std::move(author),
        .body = "Looks good “mostly” — see src/app.cpp\nline two",
        .url = url("https://github.com/owner/repo/pull/42#discussion_r1"),
        .createdAt = createdDate,
        .kind = CommentKind::reviewComment,
        .path = "src/app.cpp",
        .authorAvatarURL = url("https://avatars.example.com/u/1?v=4"),
    };
}

}  // namespace tarnwell::watchtest
