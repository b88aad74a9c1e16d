/*
 * Turns a watch event into the JSON-RPC notification that tells the agent about it. One visit over
 * the event's kind does two jobs: it returns the sentence to show and adds the author or commit to
 * `meta`. Both are then moved into the message, so the visit has to finish before the message is
 * built.
 */
#include "TarnwellMCP/Protocol/ChannelNotification.h"

#include <variant>

#include "TarnwellCore/IPC/AgentHostNames.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"

namespace tarnwell::mcp {
namespace {

// The URL with "pipelines" added as its last path component, before any query or fragment.
std::string pipelinesURL(const URL& url) {
    const std::string& text = url.absoluteString();
    // The path ends at the first "?" or "#", whichever comes first, so "/7?tab=x" becomes
    // "/7/pipelines?tab=x". A path that already ends in "/" gets no second one.
    std::size_t pathEnd = text.find_first_of("?#");
    if (pathEnd == std::string::npos) pathEnd = text.size();
    std::string result = text.substr(0, pathEnd);
    if (!result.ends_with('/')) result += '/';
    result += "pipelines";
    result += text.substr(pathEnd);
    return result;
}

std::string commitSuffix(const std::optional<std::string>& commit) {
    if (!commit) return "";
    // Only the sentence shortens the commit; `meta` carries it whole.
    return " at " + text::graphemePrefix(*commit, 12);
}

}  // namespace

std::string commentNotificationText(const PRComment& comment, std::string_view prefix) {
    std::string text = comment.author + " " + std::string(prefix) + ": ";
    // A body of exactly 4000 characters stays whole, and one of 4001 keeps its first 4000 plus
    // "…". The author, prefix, path and URL come on top of that limit.
    if (text::graphemeCount(comment.body) > maxNotifiedCommentLength) {
        text += text::graphemePrefix(comment.body, maxNotifiedCommentLength) + "…";
    } else {
        text += comment.body;
    }
    if (comment.kind == CommentKind::reviewComment && comment.path) text += " (" + *comment.path + ")";
    if (comment.url) text += "\n" + comment.url->absoluteString();
    return text;
}

std::string checksHint(const WatchEvent& event) {
    if (event.key.forge == Forge::gitlab) return "See the pipeline at " + pipelinesURL(event.url);
    // The URL goes into a shell command the agent may run as it stands, so it is quoted like any other
    // word of a suggested command.
    return "Run `gh pr checks " + shellQuoted(event.url.absoluteString()) + "` to see which ones";
}

JSONValue channelNotification(const WatchEvent& event, bool resent) {
    const std::string label = event.key.reference();
    // The values are all text, so the sequence number is written out in decimal and `resent` is
    // the string "true", or left out altogether when the event is sent for the first time.
    JSONValue::Object meta{
        {"watch_id", event.watchID},
        {"pr_url", event.url.absoluteString()},
        {"seq", std::to_string(event.seq)},
        {"event", std::string(event.kind.type())},
    };
    if (resent) meta.emplace("resent", "true");

    std::string content = std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            // The branches are chosen at compile time because members such as `comment` and
            // `commit` exist only on some kinds, and a plain `if` would not compile.
            if constexpr (std::is_same_v<Kind, WatchEventKind::Comment>) {
                meta.emplace("author", kind.comment.author);
                return commentNotificationText(kind.comment, "commented on " + label);
            } else if constexpr (std::is_same_v<Kind, WatchEventKind::CommentEdited>) {
                // The prefix lands between the author and the colon, giving "ann edited a comment
                // on <label>, which now reads: <body>".
                meta.emplace("author", kind.comment.author);
                return commentNotificationText(kind.comment,
                                               "edited a comment on " + label + ", which now reads");
            } else if constexpr (std::is_same_v<Kind, WatchEventKind::ChecksFailed>) {
                if (kind.commit) meta.emplace("commit", *kind.commit);
                return "Checks failed on " + label + commitSuffix(kind.commit) + ". " + checksHint(event);
            } else if constexpr (std::is_same_v<Kind, WatchEventKind::ChecksPassed>) {
                if (kind.commit) meta.emplace("commit", *kind.commit);
                return "Checks passed on " + label + commitSuffix(kind.commit);
            } else if constexpr (std::is_same_v<Kind, WatchEventKind::Conflicts>) {
                return label +
                       " has merge conflicts with its base branch. Merge or rebase onto the base branch to "
                       "resolve "
                       "them";
            } else if constexpr (std::is_same_v<Kind, WatchEventKind::Merged>) {
                return label + " was merged";
            } else {
                // This branch takes every kind not named above, so a new kind needs its own branch
                // or it will be announced as closed.
                return label + " was closed without merging";
            }
        },
        event.kind.value);

    return JSONValue::object({
        {"jsonrpc", "2.0"},
        {"method", AgentHostNames::channelNotificationMethod},
        {"params",
         JSONValue::object({{"content", std::move(content)}, {"meta", JSONValue(std::move(meta))}})},
    });
}

}  // namespace tarnwell::mcp
