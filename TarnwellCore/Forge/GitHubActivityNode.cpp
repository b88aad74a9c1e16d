/*
 * Decodes one pull request of the activity reply from JSON into `ActivityNode`. Decoding starts at
 * the node's own `fromJSON` and works inwards: `github::connection` reads each list with the
 * element type it is given, so reviews in turn read their inline comments. The same date style
 * goes to each reader.
 */
#include "TarnwellCore/Forge/GitHubActivityNode.h"

#include "TarnwellCore/Forge/GitHubDecoding.h"
#include "TarnwellCore/JSON/URLCoding.h"

namespace tarnwell {

namespace gh = github;

// Nested shapes first: each must be declared before a reader asks for it.

template <>
gh::ActivityNode::Comment fromJSON<gh::ActivityNode::Comment>(const JSONValue& value, DateStyle style) {
    // Values fill the aggregate by position, so their order must follow the fields of the struct.
    // Braces also fix evaluation from left to right.
    JSONObjectReader r(value, style);
    return gh::ActivityNode::Comment{
        r.required<std::string>("id"), r.optional<gh::Actor>("author"), r.required<std::string>("body"),
        r.optional<URL>("url"),        r.required<Date>("createdAt"),
    };
}

template <>
gh::ActivityNode::InlineComment fromJSON<gh::ActivityNode::InlineComment>(const JSONValue& value,
                                                                          DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::ActivityNode::InlineComment{
        r.required<std::string>("id"),   r.optional<gh::Actor>("author"), r.required<std::string>("body"),
        r.optional<std::string>("path"), r.optional<URL>("url"),          r.required<Date>("createdAt"),
    };
}

// A review carries its own list of inline comments, which is why the `InlineComment`
// specialisation has to stand above this one.
template <>
gh::ActivityNode::Review fromJSON<gh::ActivityNode::Review>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::ActivityNode::Review{
        r.required<std::string>("id"),   r.optional<gh::Actor>("author"),
        r.required<std::string>("body"), r.optional<URL>("url"),
        r.optional<Date>("submittedAt"), gh::connection<gh::ActivityNode::InlineComment>(r, "comments"),
    };
}

template <>
gh::ActivityNode fromJSON<gh::ActivityNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    // Filled field by field, so unlike the aggregates above these reads do not depend on the order
    // of the struct.
    gh::ActivityNode node;
    node.id = r.required<std::string>("id");
    node.state = r.required<std::string>("state");
    node.merged = r.optional<bool>("merged");
    node.mergeable = r.optional<std::string>("mergeable");
    node.comments = gh::connection<gh::ActivityNode::Comment>(r, "comments");
    node.reviews = gh::connection<gh::ActivityNode::Review>(r, "reviews");
    node.commits = gh::connection<gh::CommitNode>(r, "commits");
    return node;
}

}  // namespace tarnwell
