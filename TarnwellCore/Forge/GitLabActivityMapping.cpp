/*
 * Decodes the activity of one GitLab merge request and maps it to the PRActivity model. The
 * fromJSON specializations first build an ActivityNode that stays close to the reply; mapActivity
 * then drops system notes, turns the others into comments, sorts them and adds conflicts and
 * checks. The host is passed along because avatar addresses may be mere paths. The specializations
 * stand in the outer namespace, as fromJSON belongs to it.
 */
#include "TarnwellCore/Forge/GitLabActivityMapping.h"

#include <algorithm>

#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/Forge/ForgeReplyChecks.h"

namespace tarnwell {

using gitlab::ActivityNode;

template <>
ActivityNode::Note::Author fromJSON<ActivityNode::Note::Author>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return ActivityNode::Note::Author{
        .username = r.required<std::string>("username"),
        .avatarUrl = r.optional<std::string>("avatarUrl"),
    };
}

template <>
ActivityNode::Note::Position fromJSON<ActivityNode::Note::Position>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return ActivityNode::Note::Position{.filePath = r.required<std::string>("filePath")};
}

template <>
ActivityNode::Note fromJSON<ActivityNode::Note>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return ActivityNode::Note{
        .id = r.required<std::string>("id"),
        .system = r.required<bool>("system"),
        .body = r.required<std::string>("body"),
        .url = r.optional<std::string>("url"),
        .createdAt = r.required<Date>("createdAt"),
        .author = r.optional<ActivityNode::Note::Author>("author"),
        .position = r.optional<ActivityNode::Note::Position>("position"),
    };
}

namespace {
// Stands for the object that wraps the list in the reply. It lives only during decoding;
// ActivityNode keeps the bare vector.
struct Notes {
    std::vector<ActivityNode::Note> nodes;
};
}  // namespace

template <>
Notes fromJSON<Notes>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return Notes{.nodes = r.required<std::vector<ActivityNode::Note>>("nodes")};
}

template <>
ActivityNode fromJSON<ActivityNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return ActivityNode{
        .state = r.required<std::string>("state"),
        .conflicts = r.optional<bool>("conflicts"),
        .diffHeadSha = r.optional<std::string>("diffHeadSha"),
        .headPipeline = r.optional<gitlab::MergeRequestNode::Pipeline>("headPipeline"),
        .notes = r.required<Notes>("notes").nodes,
    };
}

}  // namespace tarnwell

namespace tarnwell::gitlab {

PRState activityState(std::string_view state) {
    if (state == "opened" || state == "locked") return PRState::open;
    if (state == "merged") return PRState::merged;
    return PRState::closed;
}

PRActivity mapActivity(const ActivityNode& node, std::string_view host) {
    PRActivity activity;
    activity.state = activityState(node.state);
    for (const auto& note : node.notes) {
        // Skipped before anything is mapped, so events such as "added 1 commit" do not show up as
        // comments.
        if (note.system) continue;
        PRComment comment;
        comment.id = note.id;
        // A note can come without an author; it then gets this name and no avatar.
        comment.author = note.author ? note.author->username : "ghost";
        comment.body = note.body;
        if (note.url) comment.url = URL::parse(*note.url);
        comment.createdAt = note.createdAt;
        // The position decides both kind and path, so a comment has a path only if it is a review
        // comment.
        comment.kind = note.position ? CommentKind::reviewComment : CommentKind::note;
        if (note.position) comment.path = note.position->filePath;
        if (note.author) comment.authorAvatarURL = absoluteAvatarURL(note.author->avatarUrl, host);
        activity.comments.push_back(std::move(comment));
    }
    // Sorting waits until all notes are in. Being stable, it leaves notes that compare equal in
    // the order of the reply.
    std::stable_sort(activity.comments.begin(), activity.comments.end(), commentOrder);
    activity.hasConflicts = node.conflicts;
    // Checks belong to a commit, so without a head commit the activity has none. With a commit but
    // no pipeline they are still set, with the status that pipelineCIStatus gives for an empty
    // value.
    if (node.diffHeadSha) {
        activity.checks = PRChecks{
            .status =
                pipelineCIStatus(node.headPipeline ? std::optional(node.headPipeline->status) : std::nullopt),
            .commit = node.diffHeadSha,
        };
    }
    // Comes last so that it sees the finished activity, comments and checks included.
    checkMappedActivity(activity, host);
    return activity;
}

}  // namespace tarnwell::gitlab
