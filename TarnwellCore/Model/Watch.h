#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Model/PRChecks.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/WatchCommand.h"
#include "TarnwellCore/Model/WatchState.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

class JSONValue;
enum class DateStyle;

// One pull request that a coding agent watches.
struct Watch {
    // UTF-8 bytes of notes that the watch engine accepts.
    static constexpr std::size_t maxNotesBytes = 65536;

    std::string id;
    PRKey key;
    // The forge's node id of the pull request.
    std::string nodeID;
    URL url;
    std::string title;
    Date createdAt;
    // Markdown kept by agents.
    std::string notes;
    // Comments present when the watch started or reported since; the rest are new.
    std::set<std::string> seenCommentIDs;
    // Lowercase hexadecimal SHA-256 of each seen comment's body, to notice edits.
    std::map<std::string, std::string> commentDigests;
    WatchState state = WatchState::active;
    // When the pull request was seen merged or closed.
    std::optional<Date> endedAt;
    std::vector<WatchCommand> commands;
    bool hasConflicts = false;
    // The CI roll-up and commit seen at the last poll.
    std::optional<PRChecks> checks;

    // Throws WatchError (notesTooLarge) when `markdown` is over `maxNotesBytes` UTF-8 bytes.
    static void checkNotesSize(std::string_view markdown);

    friend bool operator==(const Watch&, const Watch&) = default;
};

JSONValue toJSON(const Watch& watch, DateStyle style);
template <typename T>
T fromJSON(const JSONValue& value, DateStyle style);
template <>
Watch fromJSON<Watch>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::Watch> {
    std::size_t operator()(const tarnwell::Watch& watch) const noexcept;
};
