#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "TarnwellCore/Model/PRComment.h"

namespace tarnwell {

class JSONValue;
enum class DateStyle;

// What happened to a watched pull request.
struct WatchEventKind {
    struct Comment {
        PRComment comment;
        friend bool operator==(const Comment&, const Comment&) = default;
    };
    // Carries the comment as it reads now.
    struct CommentEdited {
        PRComment comment;
        friend bool operator==(const CommentEdited&, const CommentEdited&) = default;
    };
    struct Conflicts {
        friend bool operator==(const Conflicts&, const Conflicts&) = default;
    };
    // The commit the checks ran on, when the forge named it.
    struct ChecksFailed {
        std::optional<std::string> commit;
        friend bool operator==(const ChecksFailed&, const ChecksFailed&) = default;
    };
    struct ChecksPassed {
        std::optional<std::string> commit;
        friend bool operator==(const ChecksPassed&, const ChecksPassed&) = default;
    };
    struct Merged {
        friend bool operator==(const Merged&, const Merged&) = default;
    };
    struct Closed {
        friend bool operator==(const Closed&, const Closed&) = default;
    };

    using Value = std::variant<Comment, CommentEdited, Conflicts, ChecksFailed, ChecksPassed, Merged, Closed>;

    Value value;

    WatchEventKind() = default;
    template <typename Case>
    requires std::is_constructible_v<Value, Case&&> WatchEventKind(Case&& c) : value(std::forward<Case>(c)) {}

    // The JSON "type" text: "comment", "comment_edited", "conflicts", "checks_failed", "checks_passed",
    // "merged" or "closed".
    std::string_view type() const;

    // The comment of a comment or edited-comment event; null for the other cases.
    const PRComment* comment() const;

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    friend bool operator==(const WatchEventKind&, const WatchEventKind&) = default;
};

JSONValue toJSON(const WatchEventKind& kind, DateStyle style);
template <typename T>
T fromJSON(const JSONValue& value, DateStyle style);
template <>
WatchEventKind fromJSON<WatchEventKind>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::WatchEventKind> {
    std::size_t operator()(const tarnwell::WatchEventKind& kind) const noexcept;
};
