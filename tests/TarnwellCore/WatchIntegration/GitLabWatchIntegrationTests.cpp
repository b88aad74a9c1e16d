#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/GitLabClient.h"
#include "TarnwellCore/Forge/GitLabQueries.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "TarnwellCore/Watch/WatchPoller.h"
#include "tests/TarnwellCore/WatchIntegration/EventTexts.h"
#include "tests/TarnwellCore/Forge/GitLabFixtures.h"
#include "tests/support/TemporaryDirectory.h"

// The watch engine and its poller with the real GitLab client over a stand-in glab (fake-tool answering
// from a scenario the test rewrites before every pass), walked step by step through the life of a merge
// request.
namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using gitlabtest::json;

const fs::path fakeToolBinary = fs::path(TARNWELL_BINARY_DIR) / "tools/fake-tool/fake-tool";
const std::string host = "gitlab.example.com";

std::string urlOf(int iid) {
    return "https://" + host + "/grp/proj/-/merge_requests/" + std::to_string(iid);
}

// The global id gitlabtest::node gives merge request `iid`.
std::string globalID(int iid) {
    return "gid://gitlab/MergeRequest/" + std::to_string(1000 + iid);
}

json note(int id, const std::string& author, const std::string& body, const std::string& createdAt,
          bool system = false) {
    return json{{"id", "gid://gitlab/Note/" + std::to_string(id)},
                {"system", system},
                {"body", body},
                {"url", urlOf(1) + "#note_" + std::to_string(id)},
                {"createdAt", createdAt},
                {"author", {{"username", author}, {"avatarUrl", nullptr}}},
                {"position", nullptr}};
}

// What GitLab says about merge request !1 in one step.
struct Step {
    std::vector<json> notes;
    bool conflicts = false;
    std::optional<std::string> commit;
    std::optional<std::string> pipeline;
    std::string state = "opened";
};

Step stepOf(std::vector<json> notes, bool conflicts = false, std::optional<std::string> commit = std::nullopt,
            std::optional<std::string> pipeline = std::nullopt, std::string state = "opened") {
    return Step{std::move(notes), conflicts, std::move(commit), std::move(pipeline), std::move(state)};
}

json activityNode(const Step& step) {
    return json{{"state", step.state},
                {"conflicts", step.conflicts},
                {"diffHeadSha", step.commit ? json(*step.commit) : json(nullptr)},
                {"headPipeline", step.pipeline ? json{{"status", *step.pipeline}} : json(nullptr)},
                {"notes", {{"nodes", step.notes}}}};
}

// An activity answer: one node (or null) per merge request asked for, in the order asked.
json activityAnswer(const std::vector<json>& nodes) {
    json data = json::object();
    for (std::size_t i = 0; i < nodes.size(); ++i) data[gitlab::mergeRequestAlias(i)] = nodes[i];
    return json{{"stdout", gitlabtest::envelope(data)}};
}

// Amy's merge request !2, added by URL.
json addedNode(const std::string& state) {
    return activityNode(stepOf({note(20, "amy", "Ready for review", "2024-05-03T09:00:00Z")}, false, "fff",
                               "RUNNING", state));
}

class GitLabWatchIntegrationTests : public ::testing::Test {
  protected:
    void SetUp() override {
        glab_ = directory_ / "glab";
        fs::create_symlink(fakeToolBinary, glab_);
        auto client = std::make_shared<GitLabClient>(glab_, std::make_shared<ProcessCommandRunner>());
        engine_ = std::make_shared<WatchEngine>(ForgeClients{{Forge::gitlab, client}}, directory_ / "watches",
                                                SystemClock::shared());
        poller_ = std::make_unique<WatchPoller>(engine_, SystemClock::shared());
    }

    void TearDown() override {
        poller_.reset();
        engine_.reset();
    }

    // Replaces what glab answers: `responses` in call order, from the first again, and the viewer "alice"
    // whenever asked, since the engine asks for the viewer in parallel with other calls. Clears the log.
    void answer(const json& responses) {
        const std::string scenario = glab_.string() + ".scenario.json";
        fs::remove(scenario + ".count");
        fs::remove(scenario + ".log");
        const json viewer{{"stdout", gitlabtest::viewerAnswer("alice")}};
        std::ofstream(scenario) << json{
            {"byArgument", {{"query=" + std::string(gitlab::viewerQuery), viewer}}},
            {"responses", responses}}.dump();
    }

    // The GraphQL query text of every call glab received since the last `answer`.
    std::vector<std::string> queries() const {
        std::ifstream log(glab_.string() + ".scenario.json.log");
        std::vector<std::string> result;
        for (std::string line; std::getline(log, line);) {
            const auto arguments = json::parse(line)["arguments"].get<std::vector<std::string>>();
            result.push_back(arguments.size() > 5 ? arguments[5] : "");
        }
        return result;
    }

    static std::string activityQueryOf(const std::vector<int>& iids) {
        std::vector<std::string> ids;
        for (const int iid : iids) ids.push_back(globalID(iid));
        return "query=" + gitlab::activityQuery(ids);
    }

    tarnwell::testing::TemporaryDirectory temporary_;
    const fs::path directory_ = temporary_.path();
    fs::path glab_;
    std::shared_ptr<WatchEngine> engine_;
    std::unique_ptr<WatchPoller> poller_;
};

TEST_F(GitLabWatchIntegrationTests, WalksAMergeRequestFromSeedToMerge) {
    // !1 is alice's own; GitLab returns no activity for it yet, so its watch starts unseeded. !2 is Amy's.
    auto amys = gitlabtest::node(2);
    amys["author"] = {{"username", "amy"}};
    answer(json::array({
        json{{"stdout", gitlabtest::envelope({{"project", {{"mergeRequest", gitlabtest::node(1)}}}})}},
        activityAnswer({nullptr}),
        json{{"stdout", gitlabtest::envelope({{"project", {{"mergeRequest", amys}}}})}},
        activityAnswer({addedNode("opened")}),
    }));
    const Watch watch = engine_->watch(urlOf(1));
    ASSERT_EQ(engine_->add(urlOf(2)).author, "amy");
    ASSERT_EQ(queries().size(), 5u);
    const auto stream = engine_->changes();

    const auto amy = note(1, "amy", "Looks good", "2024-05-03T10:00:00Z");
    const auto bob = note(2, "bob", "One question", "2024-05-03T11:00:00Z");
    const auto bobEdited = note(2, "bob", "One question, answered", "2024-05-03T11:00:00Z");
    const auto mine = note(3, "ALICE", "Thanks", "2024-05-03T12:00:00Z");
    // GitLab's own record of a push is no comment, whoever it names.
    const auto pushed = note(4, "bob", "added 1 commit", "2024-05-03T13:00:00Z", true);
    const std::vector<json> all = {amy, bobEdited, mine};
    const std::vector<json> allPushed = {amy, bobEdited, mine, pushed};

    struct Walk {
        const char* name;
        Step step;
        std::vector<std::string> events;
    };
    const Walk walk[] = {
        {"seed", stepOf({amy}, true), {}},
        {"a comment by someone else", stepOf({amy, bob}, true), {"1:comment"}},
        {"the viewer's own comment", stepOf({amy, bob, mine}, true), {}},
        {"an edit", stepOf(all, true), {"2:comment_edited"}},
        {"conflicts off", stepOf(all), {}},
        {"conflicts on", stepOf(all, true), {"3:conflicts"}},
        {"conflicts off again", stepOf(all), {}},
        {"checks absent", stepOf(all, false, "abc"), {}},
        {"checks failing", stepOf(all, false, "abc", "FAILED"), {"4:checks_failed@abc"}},
        {"checks pending", stepOf(all, false, "abc", "RUNNING"), {}},
        {"checks passing", stepOf(all, false, "abc", "SUCCESS"), {"5:checks_passed@abc"}},
        {"passing on a new commit", stepOf(allPushed, false, "def", "SUCCESS"), {"6:checks_passed@def"}},
        {"merged", stepOf(allPushed, false, "def", "SUCCESS", "merged"), {"7:merged"}},
    };
    for (const auto& stage : walk) {
        SCOPED_TRACE(stage.name);
        answer(json::array({activityAnswer({activityNode(stage.step), addedNode("opened")})}));
        poller_->pollOnce();
        EXPECT_EQ(eventsOn(*stream), stage.events);
        // The viewer is known from watching: one query per pass, both merge requests in it.
        EXPECT_EQ(queries(), std::vector<std::string>{activityQueryOf({1, 2})});
    }
    EXPECT_EQ(engine_->watches().at(0).state, WatchState::merged);
    EXPECT_EQ(engine_->added().size(), 1u);

    // The ended watch is polled no more; Amy's merge request is closed and moves to the finished list.
    answer(json::array({activityAnswer({addedNode("closed")})}));
    poller_->pollOnce();
    EXPECT_EQ(queries(), std::vector<std::string>{activityQueryOf({2})});
    EXPECT_EQ(eventsOn(*stream), std::vector<std::string>{});
    EXPECT_TRUE(engine_->added().empty());
    ASSERT_EQ(engine_->finished().size(), 1u);
    EXPECT_EQ(engine_->finished()[0].key, PRKey(Forge::gitlab, host, "grp/proj", 2));
    EXPECT_EQ(engine_->finished()[0].nodeID, globalID(2));

    // What was announced is what the file holds.
    const auto stored = *JSONFileStore<WatchStoreState>(directory_ / "watches" / "watches.json").load();
    std::vector<std::string> kinds;
    for (const auto& event : stored.events) {
        EXPECT_EQ(event.watchID, watch.id);
        EXPECT_EQ(event.key, watch.key);
        kinds.push_back(std::to_string(event.seq) + ":" + std::string(event.kind.type()));
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"1:comment", "2:comment_edited", "3:conflicts", "4:checks_failed",
                                        "5:checks_passed", "6:checks_passed", "7:merged"}));
    EXPECT_EQ(stored.lastSeq, 7);
    EXPECT_TRUE(stored.unseededWatchIDs.empty());
    ASSERT_EQ(stored.events.size(), 7u);
    EXPECT_EQ(stored.events[0].kind.comment()->author, "bob");
    EXPECT_EQ(stored.events[0].kind.comment()->body, "One question");
    EXPECT_EQ(stored.events[1].kind.comment()->body, "One question, answered");
    ASSERT_EQ(stored.watches.size(), 1u);
    EXPECT_EQ(stored.watches[0].state, WatchState::merged);
    EXPECT_EQ(stored.watches[0].checks, (PRChecks{CIStatus::passing, "def"}));
}

}  // namespace
}  // namespace tarnwell
