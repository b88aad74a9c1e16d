/*
 * Checks how the activity JSON of one merge request turns into a PRActivity. Most tests build a
 * complete node with the helpers, change the members they are about, and send it through mapped,
 * which runs parsing, decoding and mapActivity in one go. The last test stops at decode, since its
 * nodes must be refused before any mapping starts.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Forge/GitLabActivityMapping.h"
#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "tests/TarnwellCore/Forge/GitLabFixtures.h"

namespace tarnwell::gitlab {
namespace {

using gitlabtest::json;

// The null position makes this a plain note; a test sets position to get a line comment. The
// avatar path is relative, so the mapping has to complete it with the host.
json note(const std::string& id, const std::string& createdAt, bool system = false) {
    return {{"id", id},
            {"system", system},
            {"body", "body of " + id},
            {"url", "https://gitlab.example.com/grp/proj/-/merge_requests/1#note_" + id},
            {"createdAt", createdAt},
            {"author", {{"username", "bob"}, {"avatarUrl", "/uploads/bob.png"}}},
            {"position", nullptr}};
}

json activityNode(const std::vector<json>& notes) {
    return {{"state", "opened"},
            {"conflicts", false},
            {"diffHeadSha", "abc123"},
            {"headPipeline", {{"status", "SUCCESS"}}},
            {"notes", {{"nodes", notes}}}};
}

// Writes the value out as text and reads it back with parseJSON and decode, so missing and null
// members are treated as they would be in an answer from the server.
PRActivity mapped(const json& value, std::string_view host = "gitlab.example.com") {
    return mapActivity(decode<ActivityNode>(parseJSON(value.dump())), host);
}

TEST(GitLabActivityMapping, States) {
    struct Case {
        std::string state;
        PRState expected;
    };
    // "locked" is the brief state while GitLab carries out a merge: it stays open, so a poll during a
    // merge does not report the merge request as closed before it reports it merged.
    const Case cases[] = {{"opened", PRState::open},   {"locked", PRState::open},
                          {"merged", PRState::merged}, {"closed", PRState::closed},
                          {"OPENED", PRState::closed}, {"something", PRState::closed}};
    // Matching is exact: "OPENED" is as unknown as "something", and unknown states count as
    // closed.
    for (const auto& c : cases) {
        json n = activityNode({});
        n["state"] = c.state;
        EXPECT_EQ(mapped(n).state, c.expected) << c.state;
    }
}

TEST(GitLabActivityMapping, SystemNotesAreLeftOut) {
    EXPECT_TRUE(mapped(activityNode({note("1", "2024-05-01T10:00:00Z", true),
                                     note("2", "2024-05-01T11:00:00Z", true)}))
                    .comments.empty());
}

TEST(GitLabActivityMapping, NotesBecomeComments) {
    json lineNote = note("7", "2024-05-01T10:00:00Z");
    // A position makes the note a review comment and supplies its path; without one it is a plain
    // note with no path.
    lineNote["position"] = {{"filePath", "src/main.cpp"}};
    json anonymous = note("8", "2024-05-01T11:00:00Z");
    // A null author and an absent url must both decode. The first becomes "ghost" without an
    // avatar, the second an empty optional.
    anonymous["author"] = nullptr;
    anonymous.erase("url");
    const PRActivity activity = mapped(activityNode({lineNote, anonymous}));
    ASSERT_EQ(activity.comments.size(), 2u);

    const PRComment& first = activity.comments[0];
    EXPECT_EQ(first.id, "7");
    EXPECT_EQ(first.author, "bob");
    EXPECT_EQ(first.body, "body of 7");
    EXPECT_EQ(first.url->absoluteString(), "https://gitlab.example.com/grp/proj/-/merge_requests/1#note_7");
    EXPECT_EQ(first.createdAt, parseISO8601Date("2024-05-01T10:00:00Z"));
    EXPECT_EQ(first.kind, CommentKind::reviewComment);
    EXPECT_EQ(first.path, "src/main.cpp");
    EXPECT_EQ(first.authorAvatarURL->absoluteString(), "https://gitlab.example.com/uploads/bob.png");

    const PRComment& second = activity.comments[1];
    EXPECT_EQ(second.author, "ghost");
    EXPECT_EQ(second.authorAvatarURL, std::nullopt);
    EXPECT_EQ(second.url, std::nullopt);
    EXPECT_EQ(second.kind, CommentKind::note);
    EXPECT_EQ(second.path, std::nullopt);
}

TEST(GitLabActivityMapping, CommentsByTimeThenID) {
    // "b" and "a" share 12:00 and arrive in reverse, so the ID has to break the tie; "z" from
    // 10:00 still comes first despite its ID.
    const PRActivity activity =
        mapped(activityNode({note("b", "2024-05-01T12:00:00Z"), note("z", "2024-05-01T10:00:00Z"),
                             note("a", "2024-05-01T12:00:00Z")}));
    std::vector<std::string> ids;
    for (const auto& comment : activity.comments) ids.push_back(comment.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b"}));
}

TEST(GitLabActivityMapping, ConflictsAndChecks) {
    json n = activityNode({});
    // Null conflicts stay unknown instead of turning into false. A head commit without a pipeline
    // still yields checks, with CIStatus::none.
    n["conflicts"] = nullptr;
    n["headPipeline"] = nullptr;
    PRActivity activity = mapped(n);
    EXPECT_EQ(activity.hasConflicts, std::nullopt);
    EXPECT_EQ(activity.checks, (PRChecks{CIStatus::none, "abc123"}));

    n["conflicts"] = true;
    // Checks belong to a head commit, so without one there are none, even though the pipeline
    // reports FAILED.
    n["diffHeadSha"] = nullptr;
    n["headPipeline"] = {{"status", "FAILED"}};
    activity = mapped(n);
    EXPECT_EQ(activity.hasConflicts, true);
    EXPECT_EQ(activity.checks, std::nullopt);

    // The same pipeline status on a new head commit is different checks.
    json before = activityNode({});
    json after = activityNode({});
    after["diffHeadSha"] = "def456";
    EXPECT_NE(mapped(before).checks, mapped(after).checks);
}

TEST(GitLabActivityMapping, RequiredMembersFailTheDecoding) {
    json noState = activityNode({});
    noState.erase("state");
    EXPECT_THROW(decode<ActivityNode>(parseJSON(noState.dump())), DecodingError);
    json noteWithoutSystem = note("1", "2024-05-01T10:00:00Z");
    // One note without its system flag fails the whole node; the note is not skipped.
    noteWithoutSystem.erase("system");
    EXPECT_THROW(decode<ActivityNode>(parseJSON(activityNode({noteWithoutSystem}).dump())), DecodingError);
    json positionWithoutFile = note("1", "2024-05-01T10:00:00Z");
    // A null position is fine, but an object without filePath is not.
    positionWithoutFile["position"] = json::object();
    EXPECT_THROW(decode<ActivityNode>(parseJSON(activityNode({positionWithoutFile}).dump())), DecodingError);
}

}  // namespace
}  // namespace tarnwell::gitlab
