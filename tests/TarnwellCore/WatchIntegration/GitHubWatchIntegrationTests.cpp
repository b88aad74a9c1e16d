/*
 * Runs the watch engine and its poller against a forge double on this machine, with gh as a real
 * child process, and checks the events announced, the file stored and the end of gh when polling
 * stops. Small JSON helpers build a scenario, the double serves it, and a polling pass turns the
 * difference from the previous pass into events that eventsOn drains from the stream. The engine
 * remembers what it saw, so the stages of a walk depend on their order. A test creates the double
 * first, then calls startEngine, and swaps scenarios between passes.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "TarnwellCore/Watch/WatchPoller.h"
#include "tests/TarnwellCore/WatchIntegration/EventTexts.h"
#include "tests/TarnwellCore/Forge/GitHubFixtures.h"
#include "tests/support/ForgeDouble.h"
#include "tests/support/TemporaryDirectory.h"

// The watch engine and its poller with the real gh against the forge double, walked step by step through
// the life of a pull request.
namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using namespace githubfixtures;
using namespace std::chrono_literals;

const std::string host = "localhost";

std::string urlOf(std::int64_t number) {
    return "https://localhost/acme/widgets/pull/" + std::to_string(number);
}

// The url is built for pull request 1 whatever the caller passes, so these nodes fit only the
// comments of #1.
JSONValue commentNode(const std::string& id, const std::string& author, const std::string& body,
                      const std::string& createdAt) {
    return JSONValue::object({{"id", id},
                              {"author", JSONValue::object({{"login", author}})},
                              {"body", body},
                              {"url", urlOf(1) + "#" + id},
                              {"createdAt", createdAt}});
}

// What the forge says about pull request #1 in one step.
struct Step {
    std::vector<JSONValue> comments;
    std::string mergeable = "MERGEABLE";
    std::optional<std::string> commit;
    std::optional<std::string> rollup;
    std::string state = "OPEN";
};

Step stepOf(std::vector<JSONValue> comments, std::string mergeable = "MERGEABLE",
            std::optional<std::string> commit = std::nullopt,
            std::optional<std::string> rollup = std::nullopt, std::string state = "OPEN") {
    Step step;
    step.comments = std::move(comments);
    step.mergeable = std::move(mergeable);
    step.commit = std::move(commit);
    step.rollup = std::move(rollup);
    step.state = std::move(state);
    return step;
}

// Overwrites parts of the fixture's node. A rollup without a commit is ignored, because the check
// state hangs on the commit.
JSONValue::Object activityFor(const Step& step) {
    auto node = activityNode("PR_1", step.state);
    node["mergeable"] = step.mergeable;
    node["comments"] = JSONValue::object({{"nodes", JSONValue(JSONValue::Array(step.comments))}});
    if (step.commit) {
        JSONValue::Object commit{{"oid", *step.commit}};
        // With no rollup the key is left out altogether rather than set to null: this is the
        // "checks absent" stage.
        if (step.rollup) commit["statusCheckRollup"] = JSONValue::object({{"state", *step.rollup}});
        node["commits"] = JSONValue::object(
            {{"nodes", JSONValue::array({JSONValue::object({{"commit", JSONValue(commit)}})})}});
    }
    return node;
}

// Without a step, PR_1 is still listed under "nodes" but has no "activity" entry, so #1 can be
// found and watched while its activity stays unread. `addedState` changes only the activity of #2;
// its entry under "nodes" stays OPEN.
JSONValue::Object scenario(std::optional<Step> step, const std::string& addedState = "OPEN") {
    auto own = prNode("PR_1", 1, "acme/widgets", host);
    own["state"] = "OPEN";
    own["mergeStateStatus"] = "CLEAN";
    auto others = prNode("PR_2", 2, "acme/widgets", host);
    others["author"] = JSONValue::object({{"login", "amy"}});
    others["state"] = "OPEN";
    others["mergeStateStatus"] = "CLEAN";
    JSONValue::Object activity{{"PR_2", JSONValue(activityNode("PR_2", addedState))}};
    if (step) activity.emplace("PR_1", JSONValue(activityFor(*step)));
    return JSONValue::Object{
        {"viewer", "octocat"},
        {"nodes", JSONValue::object({{"PR_1", JSONValue(own)}, {"PR_2", JSONValue(others)}})},
        {"activity", JSONValue(activity)},
    };
}

// Blocks until a line of the file contains `text`, woken by inotify rather than by polling on a timer.
bool awaitLine(const fs::path& file, const std::string& text, std::chrono::seconds timeout = 60s) {
    // The directory is watched, not the file, so the file need not exist yet. The watch is set
    // before the first read: a line written between reading and poll() leaves an event queued, and
    // poll() returns at once instead of missing it.
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, file.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    while (!found) {
        // Each round reads the file again from its start, so a line caught half written is seen
        // whole after the next write.
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) found = found || line.find(text) != std::string::npos;
        if (found) break;
        // The time left is counted from one fixed deadline, so changes to other files in the
        // directory cannot stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) > 0) {
            char buffer[4096];
            // What the events say does not matter, but they must be taken off the queue, or the
            // next poll() would return at once and the loop would spin.
            [[maybe_unused]] const auto ignored = ::read(fd, buffer, sizeof buffer);
        }
    }
    ::close(fd);
    return found;
}

// Children of this process whose command name is "gh".
int runningGhChildren() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // Entries that are no process have no such file, and a process may end between the listing
        // and the read; both are passed over.
        if (!std::getline(in, stat)) continue;
        // The name may itself hold parentheses, so it ends at the last ')'. In "812 (gh) S 700"
        // that is index 7: the name is the 2 characters from index 5, and the state starts at
        // index 9, close + 2.
        const auto close = stat.rfind(')');
        const auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        // A zombie has already ended and only waits to be reaped, so it does not count as running.
        if (parent == self && stat.substr(open + 1, close - open - 1) == "gh" && state != "Z") ++count;
    }
    return count;
}

class GitHubWatchIntegrationTests : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ForgeDouble::canListen())
            GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
    }

    // Goes from user to used: the poller works on the engine, and the engine's gh calls are
    // answered by the double. After a skip the pointers are still empty, and reset() does nothing.
    void TearDown() override {
        poller_.reset();
        engine_.reset();
        double_.reset();
    }

    // Called by each test rather than by SetUp, because every test first starts the double with a
    // scenario of its own.
    void startEngine() {
        auto runner = std::make_shared<ProcessCommandRunner>(ProcessCommandRunner::defaultPipeGracePeriod,
                                                             ProcessCommandRunner::defaultKillGracePeriod,
                                                             std::chrono::minutes(2));
        auto client = std::make_shared<GitHubClient>("/usr/bin/gh", runner);
        engine_ = std::make_shared<WatchEngine>(ForgeClients{{Forge::github, client}}, directory_ / "watches",
                                                SystemClock::shared());
        poller_ = std::make_unique<WatchPoller>(engine_, SystemClock::shared());
    }

    // Must stay declared before `directory_`, which is initialised from it. It is also destroyed
    // after the members below, so the directory outlives them.
    tarnwell::testing::TemporaryDirectory temporary_;
    const fs::path directory_ = temporary_.path();
    std::unique_ptr<ForgeDouble> double_;
    std::shared_ptr<WatchEngine> engine_;
    std::unique_ptr<WatchPoller> poller_;
};

TEST_F(GitHubWatchIntegrationTests, WalksAPullRequestFromSeedToMerge) {
    // The activity of #1 cannot be read yet: the watch starts unseeded.
    double_ = std::make_unique<ForgeDouble>(JSONValue(scenario(std::nullopt)));
    startEngine();
    const Watch watch = engine_->watch(urlOf(1));
    ASSERT_EQ(engine_->add(urlOf(2)).author, "amy");
    const auto stream = engine_->changes();

    const auto amy = commentNode("C1", "amy", "Looks good", "2024-05-03T10:00:00Z");
    const auto bob = commentNode("C2", "bob", "One question", "2024-05-03T11:00:00Z");
    // Same id and creation time as `bob` with another body: this makes it an edit and not a new
    // comment.
    const auto bobEdited = commentNode("C2", "bob", "One question, answered", "2024-05-03T11:00:00Z");
    // The viewer is "octocat"; the different capitals check that logins are compared without
    // regard to case.
    const auto mine = commentNode("C3", "OctoCat", "Thanks", "2024-05-03T12:00:00Z");
    const std::vector<JSONValue> all = {amy, bobEdited, mine};

    struct Walk {
        const char* name;
        Step step;
        std::vector<std::string> events;
    };
    // Each row gives the whole situation, not a change, and its events follow from the row before.
    // The seed already holds a comment and a conflict but announces nothing, as it only sets the
    // baseline; the conflict has to go away and come back to give event 3. Success on "def" is
    // announced although "abc" had passed, because the commit differs.
    const Walk walk[] = {
        {"seed", stepOf({amy}, "CONFLICTING"), {}},
        {"a comment by someone else", stepOf({amy, bob}, "CONFLICTING"), {"1:comment"}},
        {"the viewer's own comment", stepOf({amy, bob, mine}, "CONFLICTING"), {}},
        {"an edit", stepOf(all, "CONFLICTING"), {"2:comment_edited"}},
        {"conflicts off", stepOf(all), {}},
        {"conflicts on", stepOf(all, "CONFLICTING"), {"3:conflicts"}},
        {"conflicts off again", stepOf(all), {}},
        {"checks absent", stepOf(all, "MERGEABLE", "abc"), {}},
        {"checks failing", stepOf(all, "MERGEABLE", "abc", "FAILURE"), {"4:checks_failed@abc"}},
        {"checks pending", stepOf(all, "MERGEABLE", "abc", "PENDING"), {}},
        {"checks passing", stepOf(all, "MERGEABLE", "abc", "SUCCESS"), {"5:checks_passed@abc"}},
        {"passing on a new commit", stepOf(all, "MERGEABLE", "def", "SUCCESS"), {"6:checks_passed@def"}},
        {"merged", stepOf(all, "MERGEABLE", "def", "SUCCESS", "MERGED"), {"7:merged"}},
    };
    for (const auto& stage : walk) {
        SCOPED_TRACE(stage.name);
        double_->setScenario(JSONValue(scenario(stage.step)));
        poller_->pollOnce();
        // eventsOn does not wait, so this relies on pollOnce having queued its events before it
        // returns.
        EXPECT_EQ(eventsOn(*stream), stage.events);
    }
    EXPECT_EQ(engine_->watches().at(0).state, WatchState::merged);
    EXPECT_EQ(engine_->added().size(), 1u);

    // The added pull request of someone else is closed: it moves to the finished list.
    double_->setScenario(JSONValue(scenario(std::nullopt, "CLOSED")));
    poller_->pollOnce();
    EXPECT_TRUE(engine_->added().empty());
    ASSERT_EQ(engine_->finished().size(), 1u);
    EXPECT_EQ(engine_->finished()[0].key, PRKey(Forge::github, host, "acme/widgets", 2));

    // What was announced is what the file holds.
    const auto stored = *JSONFileStore<WatchStoreState>(directory_ / "watches" / "watches.json").load();
    std::vector<std::string> kinds;
    for (const auto& event : stored.events) {
        EXPECT_EQ(event.watchID, watch.id);
        kinds.push_back(std::to_string(event.seq) + ":" + std::string(event.kind.type()));
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"1:comment", "2:comment_edited", "3:conflicts", "4:checks_failed",
                                        "5:checks_passed", "6:checks_passed", "7:merged"}));
    EXPECT_EQ(stored.lastSeq, 7);
    // The edit is stored as an event of its own and leaves the body of the first event as it was
    // announced.
    EXPECT_EQ(stored.events[0].kind.comment()->body, "One question");
    EXPECT_EQ(stored.events[1].kind.comment()->body, "One question, answered");
}

// The watch is added while the double still answers promptly; only then is the delay set. Its 600
// seconds are far longer than the 60 that awaitLine allows, so gh is still waiting for its answer
// when stop() is called.
TEST_F(GitHubWatchIntegrationTests, StoppingMidPassKillsTheRunningTool) {
    auto stalled = scenario(Step{});
    double_ = std::make_unique<ForgeDouble>(JSONValue(stalled));
    startEngine();
    engine_->add(urlOf(1));
    stalled["delaySeconds"] = 600;
    double_->setScenario(JSONValue(stalled));

    poller_->start(60s);
    // The logged line shows that a request has reached the double, so the count below does not
    // race with the start of gh.
    ASSERT_TRUE(awaitLine(double_->logPath(), "\"delayed\""));
    ASSERT_EQ(runningGhChildren(), 1);

    poller_->stop();
    EXPECT_FALSE(poller_->isPolling());
    // Checked with no wait in between: the child must be gone by the time stop() returns.
    EXPECT_EQ(runningGhChildren(), 0);
}

}  // namespace
}  // namespace tarnwell
