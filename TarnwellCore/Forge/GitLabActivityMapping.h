#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Forge/GitLabMapping.h"
#include "TarnwellCore/Model/PRActivity.h"

namespace tarnwell::gitlab {

// One merge request as the activity fragment returns it: state, conflicts, head commit and pipeline, and
// the last 100 notes.
struct ActivityNode {
    struct Note {
        struct Author {
            std::string username;
            std::optional<std::string> avatarUrl;
            friend bool operator==(const Author&, const Author&) = default;
        };
        struct Position {
            std::string filePath;
            friend bool operator==(const Position&, const Position&) = default;
        };

        std::string id;
        // Notes GitLab writes itself about events ("added 1 commit"); people did not write them.
        bool system = false;
        std::string body;
        std::optional<std::string> url;
        Date createdAt;
        std::optional<Author> author;
        // Present when the note is attached to a line of a file.
        std::optional<Position> position;

        friend bool operator==(const Note&, const Note&) = default;
    };

    std::string state;
    std::optional<bool> conflicts;
    std::optional<std::string> diffHeadSha;
    std::optional<MergeRequestNode::Pipeline> headPipeline;
    std::vector<Note> notes;

    friend bool operator==(const ActivityNode&, const ActivityNode&) = default;
};

// The `data` member of an activity query: alias to node, or to nothing for a merge request GitLab no
// longer returns.
using ActivityData = std::map<std::string, std::optional<ActivityNode>>;

// Never fails. `host` is the host of the merge request's key, used to make path avatars absolute.
PRActivity mapActivity(const ActivityNode& node, std::string_view host);

// Only "merged" and "closed" end a merge request. "locked" is GitLab's short-lived state while a merge is
// being carried out, so it reads as open: reading it as closed would end a watch with a false "closed"
// just before the real "merged".
PRState activityState(std::string_view state);

}  // namespace tarnwell::gitlab

namespace tarnwell {
template <>
gitlab::ActivityNode fromJSON<gitlab::ActivityNode>(const JSONValue& value, DateStyle style);
}  // namespace tarnwell
