/*
 * Checks the user operations that outlive the call that starts them: merging, auto-merge, adding
 * by URL, and the refreshes that follow a change. The fake store holds the completion of each
 * action and refresh, so a test decides when it ends and can look at the model in between. Calls
 * to finishAction() and finishRefresh() run the waiting completions before they return. Time moves
 * only through the executor's advance(), which makes the delays exact.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "AppModelTestSupport.h"

namespace tarnwell::testing {
namespace {

using namespace std::chrono_literals;

// A model whose start-up refresh has finished.
std::shared_ptr<AppModel> startedModel(AppModelHarness& harness) {
    auto model = harness.makeModel();
    // The fake leaves this refresh open, and finishing it puts the loop into its pause. Tests that
    // count refreshes therefore start from 1 with none running.
    harness.runUntil([&] { return harness.store().refreshCount == 1; });
    harness.store().finishRefresh();
    return model;
}

// The second call is answered with no error while the first is still in the store. The first call
// gets the real outcome later.
TEST(AppModelOperationsTest, ASecondMergeOfOnePullRequestReturnsAtOnceWithoutMerging) {
    AppModelHarness harness;
    auto model = startedModel(harness);
    const auto pullRequest = makePullRequest("o/r", 1, "N1");
    // Holds outcomes in order of arrival, not of the calls: outcomes[0] belongs to the second
    // merge and outcomes[1] to the first.
    std::vector<std::exception_ptr> outcomes;
    int calls = 0;
    model->merge(pullRequest, [&](std::exception_ptr error) { ++calls, outcomes.push_back(error); });
    model->merge(pullRequest, [&](std::exception_ptr error) { ++calls, outcomes.push_back(error); });
    harness.executor->runPending();

    EXPECT_EQ(harness.store().actions, std::vector<std::string>{"merge o/r#1"});
    // Also guards the outcomes[0] access on the next line.
    ASSERT_EQ(calls, 1);
    EXPECT_FALSE(outcomes[0]);
    EXPECT_TRUE(model->merging().contains(pullRequest.key));

    // A failed merge has to leave the in-flight set too, or the pull request could not be merged
    // again.
    harness.store().finishAction(std::make_exception_ptr(std::runtime_error("The pull request isn't open.")));
    ASSERT_EQ(calls, 2);
    EXPECT_TRUE(outcomes[1]);
    EXPECT_TRUE(model->merging().empty());
}

// The merge starts on stores[0] and ends after stores[1] has taken over. Its removal has to land
// in the store that is current at the end, or the merged pull request would stay listed.
TEST(AppModelOperationsTest, AMergeDuringARebuildRemovesThePullRequestFromTheNewStore) {
    AppModelHarness harness;
    // Lets gh resolve at the start, so that the later override really changes the resolved tool.
    harness.executables->insert("/tools/gh");
    auto model = startedModel(harness);
    const auto pullRequest = makePullRequest("o/r", 4, "N4");
    bool finished = false;
    model->merge(pullRequest, [&](std::exception_ptr error) { finished = !error; });

    // No executable exists at this path, so gh no longer resolves. The rebuild follows after 600
    // ms.
    model->updateSettings([](AppSettings& settings) { settings.ghPath = "/elsewhere/gh"; });
    harness.executor->advance(600ms);
    ASSERT_EQ(harness.stores.size(), 2u);
    // The action was handed to the old store, so that is where it has to be finished.
    harness.stores[0]->finishAction();

    EXPECT_TRUE(finished);
    EXPECT_TRUE(harness.stores[1]->pendingRemovalKeys().contains(pullRequest.key));
    EXPECT_TRUE(model->merging().empty());
}

// Auto-merge is tracked apart from merging. Its success also removes nothing from the list, as the
// pull request is still open.
TEST(AppModelOperationsTest, AutoMergeKeepsItsOwnInFlightSet) {
    AppModelHarness harness;
    auto model = startedModel(harness);
    const auto pullRequest = makePullRequest("o/r", 2, "N2");
    bool finished = false;
    model->setAutoMerge(pullRequest, true, [&](std::exception_ptr error) { finished = !error; });
    EXPECT_TRUE(model->updatingAutoMerge().contains(pullRequest.key));
    EXPECT_TRUE(model->merging().empty());
    harness.store().finishAction();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(model->updatingAutoMerge().empty());
    EXPECT_TRUE(harness.store().pendingRemovalKeys().empty());
}

// The engine returns old/name#7, but the refreshed list has new/name#7. Both have the node ID N7,
// so the caller is given the key of the listed one.
TEST(AppModelOperationsTest, AddByURLSelectsTheListedPullRequestWithTheSameNodeID) {
    AppModelHarness harness;
    auto added = makePullRequest("old/name", 7, "N7");
    harness.configureEngine = [&](FakeWatchEngine& engine) {
        engine.addResult = added;
        engine.addedList = {};
    };
    auto model = startedModel(harness);
    {
        // The engine's lists are guarded by this mutex, since the model may be reading them on
        // another thread. The record is put in after start-up, so it can reach the model through
        // the add alone.
        std::lock_guard lock(harness.engine->mutex);
        harness.engine->addedList = {AddedPullRequest{added.key, "N7", Date{1}}};
    }
    std::optional<PRKey> selected;
    model->addPullRequest("https://github.com/old/name/pull/7",
                          [&](std::optional<PRKey> key, std::exception_ptr) { selected = key; });
    EXPECT_TRUE(model->isAddingPullRequest());
    // The add isn't done when the engine returns: its record goes to the store and a refresh
    // begins, and the selection waits for that refresh.
    harness.runUntil([&] { return harness.store().added_.size() == 1 && harness.store().isRefreshing(); });

    const auto renamed = makePullRequest("new/name", 7, "N7");
    // The list must be in place before finishRefresh(), which runs the waiting completions within
    // the call.
    harness.store().pullRequests_ = {renamed};
    harness.store().finishRefresh();
    EXPECT_EQ(selected, renamed.key);
    EXPECT_FALSE(model->isAddingPullRequest());
    EXPECT_EQ(model->added().size(), 1u);
}

// The text of the engine's exception is kept by the model until it is cleared, and the caller gets
// the exception as well.
TEST(AppModelOperationsTest, AFailedAddKeepsItsMessageAndReachesTheCaller) {
    AppModelHarness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.addFailure = "That isn't a pull request URL.";
    };
    auto model = startedModel(harness);
    std::exception_ptr failure;
    bool called = false;
    model->addPullRequest("nonsense", [&](std::optional<PRKey>, std::exception_ptr error) {
        called = true;
        failure = error;
    });
    harness.runUntil([&] { return called; });
    EXPECT_TRUE(failure);
    EXPECT_EQ(model->addPullRequestError(), "That isn't a pull request URL.");
    EXPECT_FALSE(model->isAddingPullRequest());
    model->clearAddPullRequestError();
    EXPECT_FALSE(model->addPullRequestError());
}

// Each case starts from the added list {one}. Growing it to {one, two} with refreshing allowed
// starts one refresh, while shrinking it starts none. A finished record matters only while recent
// pull requests are shown.
TEST(AppModelOperationsTest, AddedAndFinishedRecordsRefreshOnlyWhenTheyBringSomethingNew) {
    const PRKey key(Forge::github, "github.com", "o/r", 1);
    const AddedPullRequest one{key, "N1", Date{1}};
    const AddedPullRequest two{PRKey(Forge::github, "github.com", "o/r", 2), "N2", Date{2}};
    const FinishedPullRequest done{key, "N1", Date{3}};
    struct Case {
        std::string name;
        std::function<void(AppModel&, FakeListStore&)> act;
        int refreshes;
    };
    const std::vector<Case> cases = {
        {"added grows",
         [&](AppModel& model, FakeListStore&) {
             model.setAdded({one, two}, true);
         },
         1},
        {"added shrinks", [&](AppModel& model, FakeListStore&) { model.setAdded({}, true); }, 0},
        {"added without refresh",
         [&](AppModel& model, FakeListStore&) {
             model.setAdded({one, two}, false);
         },
         0},
        {"finished while recent is off",
         [&](AppModel& model, FakeListStore&) { model.setFinished({done}, true); }, 0},
        {"finished while recent is on",
         [&](AppModel& model, FakeListStore& store) {
             // Set on the fake directly, because setShowRecent(true) on the model would start a
             // refresh of its own and spoil the count.
             store.showRecent_ = true;
             model.setFinished({done}, true);
         },
         1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh harness for each case keeps counts and lists from carrying over.
        AppModelHarness harness;
        auto model = startedModel(harness);
        // Sets the starting list without a refresh, and the pending work is run before the count
        // is taken.
        model->setAdded({one}, false);
        harness.executor->runPending();
        const int before = harness.store().refreshCount;
        testCase.act(*model, harness.store());
        harness.executor->runPending();
        EXPECT_EQ(harness.store().refreshCount - before, testCase.refreshes);
    }
}

TEST(AppModelOperationsTest, ShowingRecentCancelsTheRunningRefreshAndStartsANewOne) {
    AppModelHarness harness;
    auto model = startedModel(harness);
    auto& store = harness.store();
    // This is refresh number 2, left open. The fake counts a refresh only when none is waiting, so
    // the count can reach 3 only if number 2 was cancelled before the new one began.
    store.refresh({});
    model->setShowRecent(true);
    EXPECT_EQ(store.cancelCount, 1);
    harness.executor->runPending();
    EXPECT_EQ(store.refreshCount, 3);
    store.finishRefresh();

    // Hiding recent pull requests needs no new data, so the count stays at 3.
    model->setShowRecent(false);
    harness.executor->runPending();
    EXPECT_EQ(store.refreshCount, 3);
    EXPECT_FALSE(store.showRecent());
}

// The default pause is 300 seconds. After the change to 120, the next refresh comes at 120 seconds
// and not at 119.
TEST(AppModelOperationsTest, TheRefreshLoopRestartsWithANewInterval) {
    AppModelHarness harness;
    auto model = startedModel(harness);
    auto& store = harness.store();
    harness.executor->advance(300s);
    EXPECT_EQ(store.refreshCount, 2);
    // Ends refresh 2, so the loop is in its pause when the interval changes.
    store.finishRefresh();

    model->updateSettings([](AppSettings& settings) { settings.setRefreshInterval(120); });
    harness.executor->advance(119s);
    EXPECT_EQ(store.refreshCount, 2);
    harness.executor->advance(1s);
    EXPECT_EQ(store.refreshCount, 3);
    // The next pause starts when the refresh ends.
    harness.executor->advance(200s);
    EXPECT_EQ(store.refreshCount, 3);
    store.finishRefresh();
    harness.executor->advance(120s);
    EXPECT_EQ(store.refreshCount, 4);
}

}  // namespace
}  // namespace tarnwell::testing
