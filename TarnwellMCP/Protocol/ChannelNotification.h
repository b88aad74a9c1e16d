#pragma once

#include <string>
#include <string_view>

#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Model/PRComment.h"
#include "TarnwellCore/Model/WatchEvent.h"

namespace tarnwell::mcp {

// Comment bodies longer than this many user-perceived characters are cut and end with "…".
inline constexpr std::size_t maxNotifiedCommentLength = 4000;

// The "notifications/claude/channel" message of one watch event: {"jsonrpc", "method", "params"}, where
// "params" holds the "content" text and the "meta" object of text values. `resent` marks an event the
// user asked to send again.
JSONValue channelNotification(const WatchEvent& event, bool resent);

// "<author> <prefix>: <body>", the body cut at 4000 characters, then " (<path>)" for a review comment with
// a path and a line feed with the comment's URL when it has one.
std::string commentNotificationText(const PRComment& comment, std::string_view prefix);

// Where the agent sees which checks failed: the pipeline page on GitLab, a `gh pr checks` command
// otherwise.
std::string checksHint(const WatchEvent& event);

}  // namespace tarnwell::mcp
