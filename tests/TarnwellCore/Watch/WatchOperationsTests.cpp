/*
 * Exercises the operations a caller invokes on the engine, such as watching, notes, commands,
 * adding and auto-merge, against a fake forge and a real store directory. A typical test offers a
 * pull request on the fake, calls the engine, then compares views that have to agree: the returned
 * value, the file on disk and the announced changes. errorSentence() pins the exact wording of
 * refusals. The last tests hold a forge call open, swap the clients, remove a record or cancel
 * while the engine waits, and check what is decided after the wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/MissingClientError.h"
#include "TarnwellCore/Model/WatchError.h"
#include "TarnwellCore/Watch/CommentDigests.h"
#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

using Op = FakeForgeClient::Operation;

class WatchOperationsTest : public WatchEngineFixture {};

// Turns the outcome of `body` into a string, so one comparison checks both the type and the
// wording: another exception type comes back with a prefix, and no exception as "no error", so
// neither matches an expected sentence. The catch for `Error` has to come first, because the
// std::exception one would take those errors too.
template <class Error, class Body>
std::string errorSentence(Body&& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("unexpected error: ") + other.what();
    }
    return "no error";
}

TEST_F(WatchOperationsTest, WatchBuildsTheWatchFromThePullRequestAndItsActivity) {
    auto pullRequest = offerPullRequest(1);
    PRActivity activity;
    activity.comments = {makeComment("c1", "rev", "Looks good", Date{1}),
                         makeComment("c2", "me", "Thanks", Date{2})};
    activity.hasConflicts = true;
    activity.checks = PRChecks{CIStatus::failing, "abc"};
    forge_->setActivity(pullRequest.key, activity);
    auto changes = engine().changes();

    const auto watch = engine().watch("  " + urlOf(pullRequest.key) + "\n");

    EXPECT_EQ(watch.key, pullRequest.key);
    EXPECT_EQ(watch.nodeID, pullRequest.nodeID);
    EXPECT_EQ(watch.title, pullRequest.title);
    EXPECT_EQ(watch.createdAt, clock_->now());
    // Comments that are already there count as seen from the start, whoever wrote them; the digest
    // is taken of the comment's text.
    EXPECT_EQ(watch.seenCommentIDs, (std::set<std::string>{"c1", "c2"}));
    EXPECT_EQ(watch.commentDigests.at("c1"), commentDigest("Looks good"));
    EXPECT_EQ(watch.commentDigests.at("c1").size(), 64u);
    EXPECT_TRUE(watch.hasConflicts);
    EXPECT_EQ(watch.checks, (PRChecks{CIStatus::failing, "abc"}));
    EXPECT_EQ(watch.state, WatchState::active);
    EXPECT_EQ(engine().watches(), std::vector<Watch>{watch});
    EXPECT_EQ(storedState().watches, std::vector<Watch>{watch});
    EXPECT_TRUE(storedState().unseededWatchIDs.empty());

    const auto announced = drain(*changes);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(std::get<WatchChange::WatchesChanged>(announced[0].value).watches, std::vector<Watch>{watch});

    // A second call returns the same watch, even after the pull request was merged.
    forge_->setActivity(pullRequest.key, PRActivity{PRState::merged, {}, std::nullopt, std::nullopt});
    // Owner and repository are matched without regard to case. A new watch on a merged pull
    // request would be refused, as WatchRefusals shows, so this answer can only come from the
    // stored watch.
    EXPECT_EQ(engine().watch(urlOf(githubKey(1, "Octo/Widgets"))), watch);
    EXPECT_EQ(engine().watches().size(), 1u);
}

TEST_F(WatchOperationsTest, WatchWithoutActivityIsUnseeded) {
    auto pullRequest = offerPullRequest(1);
    // With no activity to start from, the watch is still created, but empty, and its id is stored
    // as unseeded. In the test above, where activity was at hand, that list stays empty.
    forge_->removeActivity(pullRequest.key);
    const auto watch = engine().watch(urlOf(pullRequest.key));
    EXPECT_TRUE(watch.seenCommentIDs.empty());
    EXPECT_TRUE(watch.commentDigests.empty());
    EXPECT_FALSE(watch.hasConflicts);
    EXPECT_EQ(watch.checks, std::nullopt);
    EXPECT_EQ(storedState().unseededWatchIDs, WatchIDs{watch.id});
}

TEST_F(WatchOperationsTest, WatchRefusals) {
    auto merged = offerPullRequest(2);
    forge_->setActivity(merged.key, PRActivity{PRState::merged, {}, std::nullopt, std::nullopt});
    auto closed = offerPullRequest(3);
    forge_->setActivity(closed.key, PRActivity{PRState::closed, {}, std::nullopt, std::nullopt});
    auto foreign = offerPullRequest(4, "someone");

    struct Case {
        std::string url;
        std::string sentence;
    };
    // The first sentence quotes the input with its leading blank, so it shows the text as given,
    // not a trimmed one.
    const Case cases[] = {
        {" not a url", "“ not a url” isn't a GitHub pull request or GitLab merge request URL."},
        // No GitLab client: the sentence depends on whether glab is installed where the app looks.
        {"https://gitlab.com/g/p/-/merge_requests/5", missingClientError(Forge::gitlab).what()},
        {urlOf(merged.key), "octo/widgets#2 is already merged."},
        {urlOf(closed.key), "octo/widgets#3 is already closed."},
        {urlOf(foreign.key),
         "octo/widgets#4 wasn't opened by you and isn't added to Tarnwell. Add it first with add_pr, or with "
         "the + "
         "button in Tarnwell, then watch it."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorSentence<WatchError>([&] { engine().watch(c.url); }), c.sentence);
    }
    // The foreign pull request was refused before its activity was fetched.
    for (const auto& call : forge_->calls()) {
        if (call.operation != Op::activity) continue;
        for (const auto& request : call.requests) EXPECT_NE(request.key, foreign.key);
    }
    EXPECT_TRUE(engine().watches().empty());
    // No refusal may write: the store file doesn't even come into being.
    EXPECT_FALSE(fs::exists(dir_ / "watches.json"));

    forge_->setFailure(Op::pullRequest, std::make_exception_ptr(ForgeError::notFound(githubKey(9))));
    EXPECT_THROW(engine().watch(urlOf(githubKey(9))), ForgeError);
}

// The added record is enough for watch() to accept a pull request by someone else, but
// setAutoMerge() still asks who owns it and refuses before the forge is told to merge.
TEST_F(WatchOperationsTest, AddedPullRequestsOfOthersCanBeWatchedButNotAutoMerged) {
    auto foreign = offerPullRequest(4, "Someone");
    EXPECT_EQ(engine().add(urlOf(foreign.key)), foreign);
    const auto watch = engine().watch(urlOf(foreign.key));
    EXPECT_EQ(errorSentence<ForgeError>([&] { engine().setAutoMerge(watch.id, true); }),
              ForgeError::notOwnedByViewer(foreign.key).what());
    EXPECT_EQ(forge_->callCount(Op::setAutoMerge), 0u);
}

TEST_F(WatchOperationsTest, FindWatchResolvesIDsAndURLs) {
    const auto key = githubKey(1);
    const auto endedEarly = makeWatch("w_ended1", key, WatchState::merged, clock_->now());
    const auto active = makeWatch("w_active", key);
    const auto endedLate = makeWatch("w_ended2", key, WatchState::closed, clock_->now());
    const auto otherEnded1 = makeWatch("w_other1", githubKey(2), WatchState::closed, clock_->now());
    const auto otherEnded2 = makeWatch("w_other2", githubKey(2), WatchState::closed, clock_->now());
    // The stored order matters. The active watch sits between two ended ones for the same key, so
    // picking the first or the last match would fail. The two watches for #2 ended at the same
    // time, and the one stored last has to win.
    storeState(WatchStoreState{{endedEarly, active, endedLate, otherEnded1, otherEnded2}, {}, 0, {}});

    struct Case {
        std::string reference;
        std::optional<std::string> expected;
    };
    // Ids are trimmed and then matched exactly, case included, while URLs ignore the case of owner
    // and repository. A blank reference finds nothing.
    const Case cases[] = {
        {"  w_active\n", "w_active"},
        {"w_ACTIVE", std::nullopt},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {urlOf(key), "w_active"},
        {urlOf(githubKey(1, "OCTO/widgets")), "w_active"},
        {urlOf(githubKey(2)), "w_other2"},
        {urlOf(githubKey(3)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto found = engine().findWatch(c.reference);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected);
    }
}

TEST_F(WatchOperationsTest, UnwatchRemovesTheWatchAndItsEventsButKeepsLastSeq) {
    const auto kept = makeWatch("w_kept", githubKey(1));
    const auto gone = makeWatch("w_gone", githubKey(2));
    storeState(WatchStoreState{
        {kept, gone}, {makeEvent(1, gone), makeEvent(2, kept), makeEvent(3, gone)}, 3, {"w_gone"}});

    engine().unwatch(" " + urlOf(gone.key));

    // Events 1 and 3 go with their watch and event 2 stays. lastSeq remains 3 although 2 is now
    // the highest number stored, so the next event becomes 4 and no number is used twice. The id
    // also leaves the unseeded list.
    EXPECT_EQ(storedState(), (WatchStoreState{{kept}, {makeEvent(2, kept)}, 3, {}}));
    // The reference is quoted as given, blanks included, although lookups trim it. An empty one
    // gets a sentence of its own.
    EXPECT_EQ(errorSentence<WatchError>([&] { engine().unwatch(" w_gone "); }),
              "No watch matches “ w_gone ”.");
    EXPECT_EQ(errorSentence<WatchError>([&] { engine().unwatch(""); }), "No watch reference was given.");
}

TEST_F(WatchOperationsTest, NotesAndCommands) {
    offerPullRequest(1);
    const auto watch = engine().watch(urlOf(githubKey(1)));

    // The limit is inclusive: 65536 bytes are stored, one more is refused.
    const std::string limit(65536, 'n');
    EXPECT_EQ(engine().setNotes(watch.id, limit).notes, limit);
    EXPECT_EQ(storedState().watches[0].notes, limit);
    // The size is checked before the reference is resolved.
    EXPECT_EQ(errorSentence<WatchError>([&] { engine().setNotes("w_nothing", limit + "x"); }),
              "Notes are 65537 bytes; the limit is 65536 bytes.");
    EXPECT_EQ(errorSentence<WatchError>([&] { engine().setNotes("w_nothing", "hi"); }),
              "No watch matches “w_nothing”.");

    const std::vector<WatchCommand> commands{{"test", "Run tests", "make test", "/src", std::nullopt},
                                             {"lint", "Lint", "make lint", "/src", std::nullopt}};
    const auto updated = engine().setCommands(urlOf(watch.key), commands);
    EXPECT_EQ(updated.commands, commands);
    EXPECT_EQ(updated.notes, limit);
    EXPECT_EQ(engine().watches()[0].commands, commands);
    // What the command supervisor reads: the ids and commands, nothing else.
    Watch commandsOnly;
    commandsOnly.id = watch.id;
    commandsOnly.commands = commands;
    EXPECT_EQ(engine().watchCommands(), std::vector<Watch>{commandsOnly});

    auto broken = commands;
    // A relative path is refused, and the sentence names the command it belongs to. The watch id
    // is unknown as well, so commands, like notes, are checked before the reference is resolved.
    broken[1].workingDirectory = "src";
    EXPECT_EQ(errorSentence<WatchError>([&] { engine().setCommands("w_nothing", broken); }),
              "Command “lint” has working directory “src”, which isn't an absolute path.");
    EXPECT_EQ(engine().watches()[0].commands, commands);
}

TEST_F(WatchOperationsTest, FailedSaveLeavesStateAndSequenceNumbersUnchanged) {
    offerPullRequest(1);
    offerPullRequest(2);
    const auto watch = engine().watch(urlOf(githubKey(1)));
    // Gives the store an event, number 1, so that the checks below have an event and a lastSeq
    // above zero to compare.
    engine().isolated([](WatchEngine::Isolated& e) {
        auto next = e.state();
        next.events.push_back(makeEvent(next.lastSeq + 1, next.watches[0]));
        next.lastSeq += 1;
        e.commitWatches(next);
    });
    const auto before = storedState();
    const auto lastSeq = engine().lastSeq();
    // Opened after the setup, so that anything found in it would come from an operation whose save
    // failed.
    auto changes = engine().changes();
    saves_.failSaves = true;

    EXPECT_THROW(engine().setNotes(watch.id, "new"), FileError);
    EXPECT_THROW(engine().watch(urlOf(githubKey(2))), FileError);
    EXPECT_THROW(engine().unwatch(watch.id), FileError);
    EXPECT_THROW(engine().add(urlOf(githubKey(2))), FileError);
    // These two don't report the failed save to their caller: an exception here would fail the
    // test. Event 1 has to read the same afterwards.
    engine().markUndelivered({1});
    engine().markDelivered({1});

    EXPECT_EQ(engine().watches(), before.watches);
    EXPECT_EQ(engine().lastSeq(), lastSeq);
    EXPECT_EQ(engine().flushAndFilterEvents(std::nullopt, std::nullopt), before.events);
    EXPECT_TRUE(engine().added().empty());
    EXPECT_EQ(storedState(), before);
    EXPECT_TRUE(drain(*changes).empty());
}

// The file was already replaced when its directory could not be flushed: the change stands, in memory and
// after a restart.
TEST_F(WatchOperationsTest, DirectoryFlushFailureAfterTheRenameKeepsTheChange) {
    offerPullRequest(1);
    const auto watch = engine().watch(urlOf(githubKey(1)));
    engine_.reset();
    engine_ = std::make_shared<WatchEngine>(
        ForgeClients{{Forge::github, forge_}}, dir_, clock_,
        [](FileStep step) { return step == FileStep::syncDirectory ? EIO : 0; });

    // Returns instead of throwing, unlike a save that fails before the file is replaced.
    EXPECT_EQ(engine().setNotes(watch.id, "kept").notes, "kept");
    EXPECT_EQ(engine().watches()[0].notes, "kept");
    start();
    EXPECT_EQ(engine().watches()[0].notes, "kept");
}

TEST_F(WatchOperationsTest, AddAndRemoveAdded) {
    auto pullRequest = offerPullRequest(5, "other");
    // The same pull request in other letter case, recorded as finished: adding it has to take it
    // off the finished list.
    const FinishedPullRequest finished{githubKey(5, "OCTO/WIDGETS"), "PR_5", clock_->now()};
    JSONFileStore<std::vector<FinishedPullRequest>>(dir_ / "finished.json").save({finished});
    auto changes = engine().changes();

    EXPECT_EQ(engine().add(urlOf(pullRequest.key)), pullRequest);
    const AddedPullRequest added{pullRequest.key, pullRequest.nodeID, clock_->now()};
    EXPECT_EQ(engine().added(), std::vector<AddedPullRequest>{added});
    EXPECT_TRUE(engine().finished().empty());
    EXPECT_EQ(*JSONFileStore<std::vector<AddedPullRequest>>(dir_ / "added.json").load(),
              std::vector<AddedPullRequest>{added});
    auto announced = drain(*changes);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<WatchChange::AddedChanged>(announced[0].value));
    EXPECT_TRUE(std::holds_alternative<WatchChange::FinishedChanged>(announced[1].value));

    // Adding again appends nothing and saves nothing.
    const int saves = saves_.replaced;
    // The clock moves on so that a rewritten record would show a later time; the count of replaced
    // files shows that no save ran.
    clock_->advance(std::chrono::seconds(5));
    engine().add(urlOf(pullRequest.key));
    EXPECT_EQ(engine().added(), std::vector<AddedPullRequest>{added});
    EXPECT_EQ(saves_.replaced, saves);

    engine().watch(urlOf(pullRequest.key));
    drain(*changes);
    // The author is someone else, so the watch depended on the added record and goes with it. One
    // call announces both changes, the added list first.
    engine().removeAdded(githubKey(5, "Octo/Widgets"));
    EXPECT_TRUE(engine().added().empty());
    EXPECT_TRUE(engine().watches().empty());
    announced = drain(*changes);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<WatchChange::AddedChanged>(announced[0].value));
    EXPECT_TRUE(std::holds_alternative<WatchChange::WatchesChanged>(announced[1].value));

    forge_->setActivity(pullRequest.key, PRActivity{PRState::closed, {}, std::nullopt, std::nullopt});
    EXPECT_EQ(errorSentence<WatchError>([&] { engine().add(urlOf(pullRequest.key)); }),
              "octo/widgets#5 is already closed.");
    EXPECT_TRUE(engine().added().empty());
}

TEST_F(WatchOperationsTest, SetAutoMergeUsesTheCachedLoginAndReturnsTheFlag) {
    offerPullRequest(1);
    const auto watch = engine().watch(urlOf(githubKey(1)));
    // watch() asked for the login to check the author. The count has to stay at 1 through
    // setAutoMerge(), which takes the login from the cache.
    ASSERT_EQ(forge_->callCount(Op::viewerLogin), 1u);

    const auto result = engine().setAutoMerge(watch.id, true);
    EXPECT_TRUE(result.autoMergeEnabled);
    EXPECT_EQ(forge_->callCount(Op::viewerLogin), 1u);
    EXPECT_EQ(forge_->callCount(Op::setAutoMerge), 1u);
    const auto calls = forge_->calls();
    EXPECT_TRUE(std::find_if(calls.begin(), calls.end(), [](const auto& call) {
                    return call.operation == Op::setAutoMerge;
                })->enabled);

    // A forge that merged the pull request at once instead of queueing it: the answer says merged.
    auto merged = makePullRequest(githubKey(1), "me");
    merged.state = PRState::merged;
    forge_->setPullRequest(merged);
    const auto mergedResult = engine().setAutoMerge(watch.id, true);
    EXPECT_EQ(mergedResult.state, PRState::merged);
    EXPECT_FALSE(mergedResult.autoMergeEnabled);

    forge_->setFailure(Op::setAutoMerge, std::make_exception_ptr(ForgeError::autoMergeNotAllowed(watch.key)));
    EXPECT_EQ(errorSentence<ForgeError>([&] { engine().setAutoMerge(watch.id, true); }),
              "Auto-merge isn't enabled for the repository of octo/widgets#1.");
    // The forge is still set to fail, so this sentence shows that the watch is looked up first.
    EXPECT_EQ(errorSentence<WatchError>([&] { engine().setAutoMerge("w_none", true); }),
              "No watch matches “w_none”.");
}

// The login of the account that was signed in before the clients were replaced must not come back into the
// cache: later ownership checks would use the wrong user.
TEST_F(WatchOperationsTest, LoginFetchedThroughReplacedClientsIsNotCached) {
    start();
    offerPullRequest(1);
    forge_->hold(Op::viewerLogin);
    auto watching = std::async(std::launch::async, [&] { return engine().watch(urlOf(githubKey(1))); });
    forge_->waitUntilHeld(Op::viewerLogin);

    auto newForge = std::make_shared<FakeForgeClient>(Forge::github);
    newForge->setViewerLogin("new-account");
    // The author stays "me" while the signed-in account changes, so the new account doesn't own
    // the pull request.
    const auto sameAuthor = makePullRequest(githubKey(1), "me");
    newForge->setPullRequest(sameAuthor);
    newForge->setActivity(sameAuthor.key, PRActivity{});
    // The swap has to come before the release, because the case is a login that arrives after its
    // clients were replaced.
    engine().setClients({{Forge::github, newForge}});
    forge_->release(Op::viewerLogin);
    const auto watch = watching.get();

    // The old account owned it, so the watch exists; but the new account's ownership is asked afresh.
    EXPECT_EQ(errorSentence<ForgeError>([&] { engine().setAutoMerge(watch.id, true); }),
              ForgeError::notOwnedByViewer(sameAuthor.key).what());
    EXPECT_EQ(newForge->callCount(Op::viewerLogin), 1u);
    EXPECT_EQ(newForge->callCount(Op::setAutoMerge), 0u);
}

TEST_F(WatchOperationsTest, ConcurrentWatchesOfOnePullRequestCreateOneWatch) {
    start();
    offerPullRequest(1);
    forge_->hold(Op::activity);
    auto first = std::async(std::launch::async, [&] { return engine().watch(urlOf(githubKey(1))); });
    auto second = std::async(std::launch::async, [&] { return engine().watch(urlOf(githubKey(1))); });
    // Both calls have to be waiting at once, so that no watch exists yet when either fetches the
    // activity. The one that finishes second then has to find the first one's watch instead of
    // creating its own.
    forge_->waitUntilHeld(Op::activity, 2);
    forge_->release(Op::activity);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(engine().watches().size(), 1u);
}

TEST_F(WatchOperationsTest, RemovingTheAddedRecordWhileWatchWaitsRefusesTheWatch) {
    auto foreign = offerPullRequest(4, "someone");
    engine().add(urlOf(foreign.key));
    forge_->hold(Op::activity);
    auto watching = std::async(std::launch::async, [&] { return engine().watch(urlOf(foreign.key)); });
    // Activity is fetched after the ownership check, so by now the added record has been accepted.
    // Removing it at this point shows that the check is made again before the watch is stored.
    forge_->waitUntilHeld(Op::activity);
    engine().removeAdded(foreign.key);
    forge_->release(Op::activity);
    EXPECT_THROW(watching.get(), WatchError);
    EXPECT_TRUE(engine().watches().empty());
}

TEST_F(WatchOperationsTest, CancelledWatchStopsBothForgeCalls) {
    start();
    offerPullRequest(1);
    forge_->hold(Op::pullRequest);
    forge_->hold(Op::viewerLogin);
    std::stop_source stop;
    auto watching =
        std::async(std::launch::async, [&] { return engine().watch(urlOf(githubKey(1)), stop.get_token()); });
    // Waiting for both shows that the two requests run side by side; one after the other, the
    // second wait would never end. Neither is released, so only the stop request can end them.
    forge_->waitUntilHeld(Op::pullRequest);
    forge_->waitUntilHeld(Op::viewerLogin);
    stop.request_stop();
    EXPECT_THROW(watching.get(), Cancelled);
    EXPECT_TRUE(engine().watches().empty());
}

}  // namespace
}  // namespace tarnwell::testing
