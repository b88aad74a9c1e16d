/*
 * Checks the per-row state behind the merge, auto-merge and remove actions: what it starts, how a
 * failure turns into an alert, and when observers hear of it. Most tests pass in a fake operation
 * that stores its completion, so the test decides when and how each action ends. The completion
 * takes an exception pointer, where null means success. The last two tests run removal through a
 * real app model built on a harness with a fake engine, where work is driven by the harness's
 * executor.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "AppModelTestSupport.h"
#include "Tarnwell/AppModel/Detail/PRActionState.h"

namespace tarnwell {
namespace {

PullRequest openPR() {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/app", 7);
    return pr;
}

// Records each started operation; the test finishes it.
struct FakePerform {
    // Completions are kept in the order the operations were started, so index 0 belongs to the
    // first action of a test.
    std::vector<PRActionState::ActionCompletion> started;
    PRActionState::Perform function() {
        // The function captures this object by pointer, so the fake has to outlive every function
        // it hands out. The pull request argument is ignored.
        return [this](const PullRequest&, PRActionState::ActionCompletion done) {
            started.push_back(std::move(done));
        };
    }
};

TEST(PRActionStateTests, FailuresBecomeAlertsWithFreshIdentities) {
    auto state = PRActionState::make();
    int notifications = 0;
    state->observe([&] { ++notifications; });
    FakePerform perform;

    // All three operations are open at once before any finishes. Starting one does not hold back
    // the others, and their completions may arrive at any later time.
    state->merge(openPR(), perform.function());
    state->setAutoMerge(openPR(), false, perform.function());
    state->remove(openPR(), perform.function());
    ASSERT_EQ(perform.started.size(), 3u);

    perform.started[0](std::make_exception_ptr(std::runtime_error("Pull request is not mergeable.")));
    ASSERT_TRUE(state->failure());
    EXPECT_EQ(state->failure()->title, "Couldn't merge acme/app#7");
    EXPECT_EQ(state->failure()->message, "Pull request is not mergeable.");
    // Copied out now, because the later failure replaces the whole value. The identity must differ
    // even between failures on one pull request, so that the second can be told from the first.
    const std::string firstID = state->failure()->id;

    // A success changes nothing; a later failure replaces the earlier one.
    perform.started[1](nullptr);
    EXPECT_EQ(state->failure()->title, "Couldn't merge acme/app#7");
    perform.started[2](std::make_exception_ptr(std::runtime_error("Disk full.")));
    EXPECT_EQ(state->failure()->title, "Couldn't remove acme/app#7");
    EXPECT_NE(state->failure()->id, firstID);
    // One notification for each of the two failures. Starting the actions and the success in
    // between add none.
    EXPECT_EQ(notifications, 2);

    // Presenting leaves the failure in place; only false clears it. A dismissed alert is thereby
    // forgotten and does not come back by itself.
    state->setFailurePresented(true);
    EXPECT_TRUE(state->failure());
    state->setFailurePresented(false);
    EXPECT_FALSE(state->failure());
}

TEST(PRActionStateTests, AutoMergeTitleNamesTheDirection) {
    auto state = PRActionState::make();
    FakePerform perform;
    state->setAutoMerge(openPR(), true, perform.function());
    // An int is a legal exception but has no what() to read, so the message has to come from a
    // general fallback text.
    perform.started[0](std::make_exception_ptr(42));
    EXPECT_EQ(state->failure()->title, "Couldn't enable auto-merge for acme/app#7");
    EXPECT_EQ(state->failure()->message, "The operation couldn't be completed.");
}

TEST(PRActionStateTests, FinishedPullRequestsAreRefusedSilently) {
    auto state = PRActionState::make();
    FakePerform perform;
    PullRequest closed = openPR();
    closed.state = PRState::closed;
    state->merge(closed, perform.function());
    state->setAutoMerge(closed, true, perform.function());
    state->remove(closed, perform.function());
    // The refusal comes before the operation is started: the function handed in is never called,
    // and no alert explains why. The same holds for all three actions.
    EXPECT_TRUE(perform.started.empty());
    EXPECT_FALSE(state->failure());
}

TEST(PRActionStateTests, ConfirmationNotifiesOnlyOnChange) {
    auto state = PRActionState::make();
    int notifications = 0;
    state->observe([&] { ++notifications; });
    // The flag starts out false, so this call changes nothing. Of the four calls only the second
    // and the last alter the value, which gives the two notifications expected below.
    state->setConfirmingMerge(false);
    state->setConfirmingMerge(true);
    state->setConfirmingMerge(true);
    EXPECT_TRUE(state->isConfirmingMerge());
    state->setConfirmingMerge(false);
    EXPECT_EQ(notifications, 2);
}

TEST(PRActionStateTests, AFailureAfterTheRowWentAwayIsDropped) {
    FakePerform perform;
    int notifications = 0;
    std::weak_ptr<PRActionState> gone;
    {
        auto state = PRActionState::make();
        // A weak pointer watches the lifetime without extending it, leaving the shared pointer of
        // the inner scope as the only owner in this test.
        gone = state;
        state->observe([&] { ++notifications; });
        state->merge(openPR(), perform.function());
    }
    // The operation in flight does not keep the row's state alive, and its failure reaches no one.
    EXPECT_TRUE(gone.expired());
    ASSERT_EQ(perform.started.size(), 1u);
    // The stored completion outlives the state it reports to, so it must cope with finding it
    // gone: no access to the dead state and no call to its observer.
    perform.started[0](std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(notifications, 0);
}

// Removal through the app model: the engine forgets the pull request off the main thread, then the model
// takes the engine's new list; a failure leaves the model's list as it was.
TEST(PRActionStateTests, RemoveGoesThroughTheEngineThenHandsTheModelItsNewList) {
    // The key ties everything together: the first added entry carries it, and the second differs
    // from it only in the number, 8 instead of 7. A removal that matched on the repository alone
    // would drop both.
    const PullRequest pr = openPR();
    const AddedPullRequest mine{pr.key, "N7", Date{10}};
    const AddedPullRequest other{PRKey(Forge::github, "github.com", "acme/app", 8), "N8", Date{11}};
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        testing::AppModelHarness harness;
        // Set before the model is made, so that the engine already holds both entries, and in the
        // second round the failure, when the model first uses it.
        harness.configureEngine = [&](testing::FakeWatchEngine& engine) {
            engine.addedList = {mine, other};
            if (fails) engine.removeFailure = "Couldn't save added.json.";
        };
        auto model = harness.makeModel();
        // Waits until the model has taken over the engine's two entries. Without this, a later
        // size of one would not prove that a removal took place.
        harness.runUntil([&] { return model->added().size() == 2; });

        auto state = PRActionState::make();
        int notifications = 0;
        state->observe([&] { ++notifications; });
        state->remove(pr, *model);
        if (fails) {
            // Each outcome waits for its own signal: a failure shows up in the row's state, a
            // success only as a shorter list in the model. Waiting for the wrong one would never
            // end in the expected condition.
            harness.runUntil([&] { return state->failure().has_value(); });
            EXPECT_EQ(state->failure()->title, "Couldn't remove acme/app#7");
            EXPECT_EQ(state->failure()->message, "Couldn't save added.json.");
            EXPECT_EQ(model->added(), (std::vector<AddedPullRequest>{mine, other}));
            // Model and store are both compared, since a failure must not leave one shortened and
            // the other complete.
            EXPECT_EQ(harness.store().added_, (std::vector<AddedPullRequest>{mine, other}));
        } else {
            harness.runUntil([&] { return model->added().size() == 1; });
            EXPECT_EQ(model->added(), std::vector<AddedPullRequest>{other});
            EXPECT_EQ(harness.store().added_, std::vector<AddedPullRequest>{other});
            EXPECT_FALSE(state->failure());
            // Success is silent for the row's state; the visible change comes from the model's
            // list.
            EXPECT_EQ(notifications, 0);
        }
        // Logged in both rounds: the failing one did reach the engine and was not turned away
        // earlier.
        EXPECT_TRUE(harness.log->contains("engine.removeAdded acme/app#7"));
    }
}

TEST(PRActionStateTests, RemovingAFinishedPullRequestTouchesNothing) {
    testing::AppModelHarness harness;
    auto model = harness.makeModel();
    auto state = PRActionState::make();
    PullRequest merged = openPR();
    merged.state = PRState::merged;
    state->remove(merged, *model);
    // Lets queued work run before the log is read. Otherwise a removal that was wrongly started
    // could still be waiting, and its absence from the log would prove nothing.
    harness.executor->runPending();
    EXPECT_FALSE(harness.log->contains("engine.removeAdded acme/app#7"));
    EXPECT_FALSE(state->failure());
}

}  // namespace
}  // namespace tarnwell
