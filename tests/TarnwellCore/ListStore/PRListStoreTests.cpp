/*
 * Drives the pull request list store through refreshes, merges, hiding and the recently finished
 * list, with fake forge clients, a clock moved by hand and a main-thread executor that the test
 * itself runs. A test calls `makeStore` first, starts a refresh, answers the calls it makes, and
 * then runs the executor until the refresh's callback has fired. The answers have to come before
 * that wait, since the forge calls hold until answered. The hidden set goes to a real file in a
 * temporary directory, so a second `makeStore` in the same test reads what the first one saved.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "tests/TarnwellCore/ListStore/ListStoreTestSupport.h"
#include "tests/support/FakeForgeClient.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell {
namespace {

using testing::closedPR;
using Operation = FakeForgeClient::Operation;
using testing::githubPR;
using testing::makePR;

// Keeps the list's order, so comparing the result checks both which records are there and how they
// are sorted.
std::vector<PRKey> keysOf(const std::vector<PullRequest>& pullRequests) {
    std::vector<PRKey> keys;
    for (const auto& pullRequest : pullRequests) keys.push_back(pullRequest.key);
    return keys;
}

// Binary mode, so that the bytes compare exactly with what a test wrote, without newline
// translation.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Linux keeps one entry per thread of the process in this directory. The count covers the test's
// own thread and any a library started, so only the difference between two counts says something.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The text the store is expected to show for a failed source or host, taken from the error itself
// so that the tests do not repeat its wording.
std::string sentence(const ForgeError& error) {
    return error.what();
}

// Holds one store with its two fake forges, clock and executor. Members are built in the order
// they are declared and destroyed in reverse, so `store` stands last and goes before the things it
// was made from. The hidden store's hook keeps a pointer to the fixture, so a store must not
// outlive its test.
class PRListStoreTest : public ::testing::Test {
  protected:
    const Source acme{Forge::github, std::nullopt, "acme"};
    const Source other{Forge::github, std::nullopt, "other"};
    const Source group{Forge::gitlab, std::nullopt, "group"};

    // Every call the list store makes waits until the test answers it.
    static std::shared_ptr<FakeForgeClient> answeredByHand(Forge forge) {
        auto client = std::make_shared<FakeForgeClient>(forge);
        client->answerByHand({Operation::openPullRequests, Operation::closedPullRequests,
                              Operation::pullRequests, Operation::merge, Operation::setAutoMerge});
        return client;
    }

    // Shutting the clients down comes first, to release calls that a test left unanswered: a
    // worker stuck in one could keep the store alive. The weak pointer then shows whether dropping
    // the handle here really ends the store. The executor runs meanwhile, because work queued for
    // the main thread may hold the store too.
    void TearDown() override {
        github->shutDown();
        gitlab->shutDown();
        std::weak_ptr<PRListStore> gone = store;
        store.reset();
        EXPECT_TRUE(executor->runUntil([&] { return gone.expired(); })) << "a worker kept the store alive";
    }

    std::filesystem::path hiddenPath() const { return directory / "hidden.json"; }

    // Pull requests numbered from `first`, each updated a second before the one before it, with titles long
    // enough to live outside the string, so that a kept record shows by its title's storage.
    std::vector<PullRequest> listOf(const std::string& repo, int first, int count) const {
        // The clock stands still unless a test moves it, so two calls in one test give equal times
        // for equal numbers.
        const double now = clock->now().secondsSinceReferenceDate;
        std::vector<PullRequest> list;
        for (int number = first; number < first + count; ++number) {
            // A higher number means an older time, so the list comes out newest first, the order
            // in which the store keeps it.
            auto pr = githubPR(repo, number, now - number);
            pr.title =
                "A title too long to be kept inside the string itself, number " + std::to_string(number);
            list.push_back(pr);
        }
        return list;
    }

    PRListStore::HiddenStore hiddenStore() {
        // The hook's result is the error number for the step, 0 for none. Looking only at the
        // temporary write gives one count per save, failed saves included. `std::exchange` clears
        // the planned error, so just the next save fails and the one after it succeeds.
        return PRListStore::HiddenStore(hiddenPath(), [this](FileStep step) {
            if (step != FileStep::writeTemporary) return 0;
            ++writes;
            return std::exchange(failNextWrite, 0);
        });
    }

    // Replaces any earlier store but keeps the hidden file, the clock and the clients with their
    // call counts, so a second call acts like a restart of the app. A map with one client leaves
    // the other forge without any; an empty map means both fakes.
    void makeStore(std::vector<Source> sources, PRListStore::Clients clients = {}) {
        if (clients.empty()) clients = {{Forge::github, github}, {Forge::gitlab, gitlab}};
        AppSettings settings;
        settings.sources = std::move(sources);
        store = PRListStore::make(settings, clients, hiddenStore(), clock, executor);
    }

    // The flag is shared with the callback, so it stays valid even when the refresh ends after the
    // caller has dropped its own pointer.
    std::shared_ptr<bool> startRefresh() {
        auto done = std::make_shared<bool>(false);
        store->refresh([done] { *done = true; });
        return done;
    }

    // A failed assertion here returns from this helper only; the calling test goes on with its
    // next line.
    void await(const std::shared_ptr<bool>& done) {
        ASSERT_TRUE(executor->runUntil([&] { return *done; })) << "the refresh did not end";
    }

    // Runs one refresh whose calls `answer` settles.
    void refreshWith(const std::function<void()>& answer) {
        const auto done = startRefresh();
        // Runs after the start and before the wait: the fetches hold until they are answered, so
        // waiting first would fail.
        answer();
        await(done);
    }

    std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
    // The file names in the test of the unreadable hidden file depend on this start time, so the
    // two have to change together.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(Date{700'000'000});
    std::shared_ptr<FakeForgeClient> github = answeredByHand(Forge::github);
    std::shared_ptr<FakeForgeClient> gitlab = answeredByHand(Forge::gitlab);
    testing::TemporaryDirectory temporary{"list-store"};
    // Initialised from `temporary`, so it has to stay declared after it.
    const std::filesystem::path directory = temporary.path();
    int writes = 0;
    int failNextWrite = 0;
    std::shared_ptr<PRListStore> store;
};

// --- Refresh pipeline
// ----------------------------------------------------------------------------------------

TEST_F(PRListStoreTest, AFailedSourceKeepsItsOwnPreviousResultsOnly) {
    // `shared` is in both sources' answers but must appear once. It is also the record that later
    // shows how an old list and a fresh one are reconciled.
    makeStore({acme, other});
    const auto a1 = githubPR("acme/app", 1, 10);
    const auto shared = githubPR("acme/lib", 2, 20);
    const auto o1 = githubPR("other/app", 3, 30);
    const auto o2 = githubPR("other/app", 4, 40);

    refreshWith([&] {
        github->answerOpen(acme.id(), {a1, shared});
        github->answerOpen(other.id(), {o1, shared});
    });
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{o1.key, shared.key, a1.key}));

    const auto failure = ForgeError::commandFailed("boom");
    // After this refresh `shared` is left only in acme's stored list, since other answers with
    // `o2` alone.
    refreshWith([&] {
        github->failNext(Operation::openPullRequests, acme.id(), std::make_exception_ptr(failure));
        github->answerOpen(other.id(), {o2});
    });
    // acme keeps its old list, except what the successful source no longer lists; other's list is new.
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{o2.key, a1.key}));
    EXPECT_EQ(store->sourceErrors(), (std::map<std::string, std::string>{{acme.id(), sentence(failure)}}));
    EXPECT_FALSE(store->isRefreshing());

    // A good answer clears the source's error; no old text is carried along.
    refreshWith([&] {
        github->answerOpen(acme.id(), {a1});
        github->answerOpen(other.id(), {o2});
    });
    EXPECT_TRUE(store->sourceErrors().empty());

    // Every source failing still ends the refresh and stamps it.
    clock->advance(std::chrono::seconds(5));
    // The clock was moved five seconds so that the stamp of an earlier refresh cannot pass for the
    // new one. With no successful list to contradict them, both stored lists stay whole.
    refreshWith([&] {
        github->failNext(Operation::openPullRequests, acme.id(), std::make_exception_ptr(failure));
        github->failNext(Operation::openPullRequests, other.id(), std::make_exception_ptr(failure));
    });
    EXPECT_EQ(store->sourceErrors().size(), 2u);
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{o2.key, a1.key}));
    EXPECT_EQ(store->lastRefreshed(), clock->now());
    EXPECT_FALSE(store->isRefreshing());
}

// A refresh works on the sources as they were when it started. The settings change halfway, yet
// acme is still delivered and `other` is not asked, as the single open call on GitHub proves. The
// next refresh works from the new sources and drops acme's result along with group's error.
TEST_F(PRListStoreTest, ASourceThatLeftTheSettingsLosesItsResultsAtTheNextRefresh) {
    makeStore({acme, group});
    const auto a1 = githubPR("acme/app", 1, 10);
    const auto g1 = makePR(Forge::gitlab, "gitlab.com", "group/app", 2, 20);
    const auto failure = ForgeError::commandFailed("down");

    // Removed while a refresh runs: that refresh still delivers the source's results; an added source waits.
    const auto done = startRefresh();
    AppSettings changed = store->settings();
    changed.sources = {other, group};
    store->setSettings(changed);
    github->answerOpen(acme.id(), {a1});
    gitlab->failNext(Operation::openPullRequests, group.id(), std::make_exception_ptr(failure));
    await(done);
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{a1.key}));
    EXPECT_EQ(github->callCount(Operation::openPullRequests), 1u);
    // A source that has not been asked has not failed, so it has no error either.
    EXPECT_EQ(store->sourceErrors().count(other.id()), 0u);

    refreshWith([&] {
        github->answerOpen(other.id(), {});
        gitlab->answerOpen(group.id(), {g1});
    });
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{g1.key}));
    EXPECT_TRUE(store->sourceErrors().empty());
}

// A source whose forge has no client gets an error of its own without any call, and the refresh
// goes on with the others. The store is given only GitHub's client here, so the GitLab fake must
// see nothing.
TEST_F(PRListStoreTest, AForgeWithoutAClientFailsOnlyItsOwnSources) {
    makeStore({acme, group}, {{Forge::github, github}});
    const auto a1 = githubPR("acme/app", 1, 10);
    refreshWith([&] { github->answerOpen(acme.id(), {a1}); });
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{a1.key}));
    EXPECT_EQ(
        store->sourceErrors(),
        (std::map<std::string, std::string>{{group.id(), sentence(ForgeError::cliNotFound(Forge::gitlab))}}));
    EXPECT_EQ(gitlab->calls().size(), 0u);
}

// Added records are grouped by host: three go to github.com, one to ghe.example.com and one to
// gitlab.com. Each group is one call, and its error is filed under the host. Whether a pull
// request is by someone else follows from comparing its author with the viewer named in its batch.
TEST_F(PRListStoreTest, AddedPullRequestsAreFetchedPerHostWithTheirOwnErrors) {
    makeStore({acme});
    const auto byOthers = githubPR("foreign/app", 1, 10, "Octo");
    // The viewer is called `me`, so the capitals check that the comparison of authors ignores
    // case.
    const auto byViewer = githubPR("foreign/app", 2, 20, "ME");
    auto alsoInSource = githubPR("acme/app", 3, 30, "Octo");
    const auto enterprise = makePR(Forge::github, "ghe.example.com", "corp/app", 4, 40);
    const auto onGitLab = makePR(Forge::gitlab, "gitlab.com", "group/app", 5, 50, "someone");
    const auto record = [&](const PullRequest& pullRequest) {
        return AddedPullRequest{pullRequest.key, pullRequest.nodeID, Date{1}};
    };
    store->setAdded(
        {record(byOthers), record(enterprise), record(byViewer), record(alsoInSource), record(onGitLab)});

    // The same key comes from two places with different titles, so the title shows which copy the
    // store took. The source's copy wins.
    auto addedCopy = alsoInSource;
    addedCopy.title = "the added copy";
    const auto failure = ForgeError::notAuthenticated(Forge::github, "ghe.example.com");
    refreshWith([&] {
        github->answerOpen(acme.id(), {alsoInSource});
        const auto call = github->next(Operation::pullRequests, "github.com");
        // In a lambda a failed assertion leaves only the lambda. That keeps a missing call from
        // being dereferenced, while the refresh is still awaited.
        ASSERT_TRUE(call);
        // The ids keep the order of the records, with those of other hosts left out.
        EXPECT_EQ(call->call.nodeIDs, (std::vector{byOthers.nodeID, byViewer.nodeID, alsoInSource.nodeID}));
        github->reply(call, PullRequestBatch{"me", {byOthers, byViewer, addedCopy}});
        github->failNext(Operation::pullRequests, "ghe.example.com", std::make_exception_ptr(failure));
        gitlab->answerBatch("gitlab.com", PullRequestBatch{"me", {onGitLab}});
    });

    // `enterprise` is missing because its host failed and there is no earlier batch to fall back
    // on.
    EXPECT_EQ(keysOf(store->pullRequests()),
              (std::vector{onGitLab.key, alsoInSource.key, byViewer.key, byOthers.key}));
    EXPECT_EQ(store->pullRequest(alsoInSource.key)->title, alsoInSource.title);
    // `alsoInSource` is by Octo as well, but a source lists it, so it does not count here.
    EXPECT_EQ(store->authoredByOthers(), (std::set{byOthers.key, onGitLab.key}));
    EXPECT_EQ(store->addedErrors(),
              (std::map<std::string, std::string>{{"ghe.example.com", sentence(failure)}}));
    EXPECT_TRUE(store->sourceErrors().empty());

    // A failing group keeps its previous batch.
    refreshWith([&] {
        // The batch from the first refresh keeps `byOthers` and `byViewer` in the list; together
        // with the fresh answers of acme and GitLab that makes four. ghe.example.com still has
        // nothing to keep.
        github->answerOpen(acme.id(), {alsoInSource});
        github->failNext(Operation::pullRequests, "github.com", std::make_exception_ptr(failure));
        github->failNext(Operation::pullRequests, "ghe.example.com", std::make_exception_ptr(failure));
        gitlab->answerBatch("gitlab.com", PullRequestBatch{"me", {onGitLab}});
    });
    EXPECT_EQ(store->pullRequests().size(), 4u);
    EXPECT_EQ(store->addedErrors().size(), 2u);

    // Dropping records takes their pull requests and their hosts' errors away at once.
    store->setAdded({record(byViewer), record(alsoInSource), record(onGitLab)});
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{onGitLab.key, alsoInSource.key, byViewer.key}));
    EXPECT_EQ(store->addedErrors().count("ghe.example.com"), 0u);
    // Two records on github.com remain, so its error still concerns something and stays.
    EXPECT_EQ(store->addedErrors().count("github.com"), 1u);
    EXPECT_EQ(store->authoredByOthers(), (std::set{onGitLab.key}));
}

// The second request starts no fetches of its own, as the single call shows, yet its callback has
// to fire too. One answer is therefore enough for both.
TEST_F(PRListStoreTest, ASecondRefreshJoinsTheOneInFlight) {
    makeStore({acme});
    const auto first = startRefresh();
    const auto second = startRefresh();
    EXPECT_TRUE(store->isRefreshing());
    github->answerOpen(acme.id(), {githubPR("acme/app", 1)});
    await(first);
    await(second);
    EXPECT_EQ(github->callCount(Operation::openPullRequests), 1u);
    EXPECT_FALSE(store->isRefreshing());
}

// A cancelled refresh can still come back late with old data. The fake is told to ignore the stop,
// so the old call stays open across the cancel and is answered only after the newer refresh has
// been applied. Its pull request 1 must not replace pull request 2.
TEST_F(PRListStoreTest, ACancelledRefreshNeverAppliesEvenWhenItCompletesAfterANewerOne) {
    makeStore({acme});
    github->setIgnoresStop(true);
    const auto old = startRefresh();
    // Taken out before the cancel, so that the old call can be answered by itself later and is not
    // confused with the new refresh's call.
    const auto oldCall = github->next(Operation::openPullRequests, acme.id());
    store->cancel();
    EXPECT_FALSE(store->isRefreshing());

    const auto fresh = startRefresh();
    EXPECT_TRUE(store->isRefreshing());
    const auto current = githubPR("acme/app", 2);
    github->answerOpen(acme.id(), {current});
    await(fresh);
    github->reply(oldCall, PullRequestListing{{githubPR("acme/app", 1)}, false});
    // The callback of a cancelled refresh still fires, so a caller waiting for it is not left
    // hanging.
    await(old);
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{current.key}));

    // Nothing in flight: cancel changes nothing.
    store->cancel();
    EXPECT_FALSE(store->isRefreshing());
}

// Here the fakes obey the stop, so the waiting calls end without an answer. The callback fires,
// but no time is stamped, since nothing was refreshed.
TEST_F(PRListStoreTest, CancelStopsTheCallsOfTheRefresh) {
    makeStore({acme, group});
    const auto done = startRefresh();
    // Makes sure that a call has arrived, so the cancel meets a refresh that is really under way.
    ASSERT_TRUE(github->next(Operation::openPullRequests, acme.id()));
    store->cancel();
    await(done);
    EXPECT_EQ(github->waitingCount(), 0u);
    EXPECT_EQ(gitlab->waitingCount(), 0u);
    EXPECT_FALSE(store->lastRefreshed().has_value());
}

// Twenty sources share `refreshJobs` places for fetching, and a merge must not queue behind them.
// Hung fetches fill those places before the merge is sent, so it gets through only if it does not
// need one of them.
TEST_F(PRListStoreTest, ManySourcesFetchAFewAtATimeAndHungFetchesNeverHoldUpAMerge) {
    std::vector<Source> sources{acme};
    for (int index = 1; index < 20; ++index) {
        sources.push_back(Source{Forge::github, std::nullopt, "org" + std::to_string(index)});
    }
    makeStore(sources);
    const auto target = githubPR("acme/app", 1, 10);
    // A complete refresh comes first, so that `target` is in the list and threads that outlive a
    // refresh are already part of the count taken below.
    refreshWith([&] {
        github->answerOpen(acme.id(), {target});
        for (std::size_t index = 1; index < sources.size(); ++index)
            github->answerOpen(sources[index].id(), {});
    });

    // Every fetch hangs: the first few hold their threads, the rest wait their turn without one.
    const std::size_t before = threadCount();
    const auto inFlight = startRefresh();
    // The deadline keeps the loop from spinning for good if the fetches do not come up; the
    // assertion after it then reports how many did.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (github->waitingCount() < PRListStore::refreshJobs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(github->waitingCount(), PRListStore::refreshJobs);
    EXPECT_LE(threadCount(), before + PRListStore::refreshJobs);

    // A merge reaches the forge all the same, and its removal shows at once.
    store->merge(target, [](std::exception_ptr) {});
    github->answerAction(Operation::merge, target.key.reference());
    ASSERT_TRUE(executor->runUntil([&] { return store->pullRequests().empty(); }));

    // Answering the fetches that hold a place lets the waiting ones have their turn, so the loop
    // goes through all twenty sources before the refresh can end.
    for (const auto& source : sources) github->answerOpen(source.id(), {});
    await(inFlight);
}

// Observers are told which property changed, and a setter given the value already held tells them
// nothing. Of the five calls below only the first `setQuery` changes something.
TEST_F(PRListStoreTest, ObserversHearOnlyOfRealChanges) {
    makeStore({acme});
    std::vector<PRListStore::Property> heard;
    store->observe([&](PRListStore::Property property) { heard.push_back(property); });

    store->setQuery("fix");
    store->setQuery("fix");
    store->setSettings(store->settings());
    store->setWatched({});
    store->setShowHidden(false);
    EXPECT_EQ(heard, (std::vector{PRListStore::Property::query}));

    const auto pullRequest = githubPR("acme/app", 1);
    refreshWith([&] { github->answerOpen(acme.id(), {pullRequest}); });
    heard.clear();
    // Without this step the new stamp would equal the old one and would be no change to report.
    clock->advance(std::chrono::seconds(1));
    refreshWith([&] { github->answerOpen(acme.id(), {pullRequest}); });
    // Unchanged data: only the refresh flag and stamp move.
    EXPECT_EQ(heard, (std::vector{PRListStore::Property::isRefreshing, PRListStore::Property::isRefreshing,
                                  PRListStore::Property::lastRefreshed}));
}

// A refresh whose lists equal the stored ones leaves the lists alone; what the lists are made of besides the
// fetched records still counts.
TEST_F(PRListStoreTest, AnUnchangedRefreshStillFollowsTheSourceOrderAndALocalRemoval) {
    // Both sources list the same key with the same time, so only the title tells whose copy is
    // shown. The open lists they send stay the same throughout, so what changes below comes from
    // the settings, the recent list or the local removal.
    makeStore({acme, other});
    const double now = clock->now().secondsSinceReferenceDate;
    auto fromAcme = githubPR("shared/app", 1, now - 10);
    fromAcme.title = "As acme lists it";
    auto fromOther = fromAcme;
    fromOther.title = "As other lists it";
    const auto answer = [&] {
        github->answerOpen(acme.id(), {fromAcme});
        github->answerOpen(other.id(), {fromOther});
    };
    refreshWith(answer);
    ASSERT_EQ(store->pullRequests(), (std::vector{fromAcme}));

    // The first configured source's copy wins, also when only the order of the sources changed.
    AppSettings swapped = store->settings();
    swapped.sources = {other, acme};
    store->setSettings(swapped);
    refreshWith(answer);
    EXPECT_EQ(store->pullRequests(), (std::vector{fromOther}));

    // Removed locally while the forge still lists it open and already closed: the next refresh brings the
    // same lists, and the closed copy now shows in the recent list.
    AppSettings acmeOnly = store->settings();
    acmeOnly.sources = {acme};
    store->setSettings(acmeOnly);
    store->setShowRecent(true);
    // The same key is now in the open and in the closed answer, so the store has to choose one of
    // them to show.
    const auto closed = closedPR(fromAcme, now - 5);
    const auto answerWithRecent = [&] {
        github->answerOpen(acme.id(), {fromAcme});
        github->answerClosed(acme.id(), {closed});
    };
    refreshWith(answerWithRecent);
    EXPECT_TRUE(store->recentPullRequests().empty()) << "the open copy is shown instead";
    // The mark takes the open copy away, and with it the reason for leaving the closed one out.
    // The clock has not moved, so the mark is still in force at the refresh that follows.
    store->removeLocally({fromAcme.key});
    refreshWith(answerWithRecent);
    EXPECT_TRUE(store->pullRequests().empty());
    EXPECT_EQ(store->recentPullRequests(), (std::vector{closed}));
}

// A refresh that changes some records takes the others over as they are, so the main thread copies only what
// changed: every record that did not change keeps its storage, in a source that changed as in one that did
// not.
TEST_F(PRListStoreTest, AChangedRefreshKeepsTheStorageOfEveryRecordThatDidNotChange) {
    // Moving a string hands over its heap buffer while copying makes a new one, so an unchanged
    // `title.data()` shows that the record was not copied. This works only for titles too long for
    // the string's inline buffer, so new titles in this test have to be long as well.
    makeStore({acme, other});
    const double now = clock->now().secondsSinceReferenceDate;
    std::vector<PullRequest> fromAcme = listOf("acme/app", 1, 30), fromOther = listOf("other/app", 100, 30);
    const auto answer = [&] {
        github->answerOpen(acme.id(), fromAcme);
        github->answerOpen(other.id(), fromOther);
    };
    refreshWith(answer);
    std::map<PRKey, const char*> storage;
    for (const PullRequest& pr : store->pullRequests()) storage[pr.key] = pr.title.data();

    // In acme one title changes, one pull request goes and one comes; other lists the same.
    fromAcme[3].title = "Renamed while the list was open, to something long enough";
    const PRKey gone = fromAcme[7].key;
    fromAcme.erase(fromAcme.begin() + 7);
    // Number 99 is new to the store and has no entry in `storage`, so the loop below passes over
    // it.
    fromAcme.push_back(githubPR("acme/app", 99, now - 1000));
    refreshWith(answer);

    ASSERT_EQ(store->pullRequests().size(), 60u);
    int kept = 0;
    for (const PullRequest& pr : store->pullRequests()) {
        EXPECT_NE(pr.key, gone);
        if (pr.key == fromAcme[3].key) {
            EXPECT_EQ(pr.title, fromAcme[3].title);
        } else if (storage.contains(pr.key)) {
            // Cast to `const void*` so that a mismatch prints two addresses. As `char` pointers
            // they would be printed as text, and the old buffer may be gone by then.
            EXPECT_EQ(static_cast<const void*>(pr.title.data()), static_cast<const void*>(storage.at(pr.key)))
                << pr.key.reference() << " was copied";
            ++kept;
        }
    }
    // 60 records less the renamed one and the new one.
    EXPECT_EQ(kept, 58);

    // Titles change in both sources, and the same pull requests stay in the same order: the open list is
    // not made anew, and only the changed records are assigned.
    const std::vector<PullRequest>& open = store->pullRequests();
    const PullRequest* storage0 = open.data();
    std::map<PRKey, const char*> titles;
    for (const PullRequest& pr : open) titles[pr.key] = pr.title.data();
    fromAcme[0].title = "Renamed in acme, long enough to live outside the string";
    fromOther[5].title = "Renamed in other, long enough to live outside the string";
    std::vector<PRListStore::Property> heard;
    store->observe([&](PRListStore::Property property) { heard.push_back(property); });
    refreshWith(answer);
    // Changes from two sources are told as one change of the list.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), PRListStore::Property::pullRequests), 1);
    ASSERT_EQ(open.size(), 60u);
    EXPECT_EQ(open.data(), storage0) << "the open list was made anew";
    int renamed = 0;
    for (const PullRequest& pr : open) {
        if (pr.key == fromAcme[0].key || pr.key == fromOther[5].key) {
            EXPECT_TRUE(pr.title.starts_with("Renamed in"));
            ++renamed;
            continue;
        }
        EXPECT_EQ(static_cast<const void*>(pr.title.data()), static_cast<const void*>(titles.at(pr.key)))
            << pr.key.reference() << " was copied";
    }
    EXPECT_EQ(renamed, 2);
}

// Long fetched lists that are all new to the store are merged on a worker: the main thread takes the merged
// list as it is. A removal made while they were fetched changes the lists to merge, so the main thread merges
// them itself, and every record it takes is whole although the merge ahead had taken the spare copies.
TEST_F(PRListStoreTest, LongNewListsAreMergedOnAWorkerUnlessTheMainThreadMustMergeOthers) {
    // Two lists of this length hold about 200 records more than `mergeAheadFrom`, so it is their
    // sum that passes the threshold. A fixed number here would stop testing the worker if the
    // threshold were raised.
    const std::size_t each = PRListStore::mergeAheadFrom / 2 + 100;
    const int count = static_cast<int>(each);
    const std::vector<PullRequest> fromAcme = listOf("acme/app", 1, count);
    // Interleaved with acme's in time, so that the merge has to weave the lists together.
    std::vector<PullRequest> fromOther = listOf("other/app", 1, count);
    // acme's number n lies at now - n and other's at now - n - 0.5, so the merged order
    // alternates: acme 1, other 1, acme 2, other 2.
    for (PullRequest& pr : fromOther) pr.updatedAt = pr.updatedAt.addingSeconds(-0.5);
    std::vector<PullRequest> expected = fromAcme;
    expected.insert(expected.end(), fromOther.begin(), fromOther.end());
    std::stable_sort(expected.begin(), expected.end(), updatedOrder);
    const auto answer = [&] {
        github->answerOpen(acme.id(), fromAcme);
        github->answerOpen(other.id(), fromOther);
    };

    // Each record as its key and title, which show a record that lost its content.
    const auto lines = [](const std::vector<PullRequest>& list) {
        std::vector<std::string> lines;
        for (const PullRequest& pr : list) lines.push_back(pr.key.reference() + " " + pr.title);
        return lines;
    };

    makeStore({acme, other});
    refreshWith(answer);
    EXPECT_EQ(lines(store->pullRequests()), lines(expected));
    EXPECT_TRUE(store->pullRequests() == expected);
    // Zero shows that the main thread took the worker's list without merging anything itself.
    EXPECT_EQ(store->recordsMergedOnMainThread(), 0u);

    // A new store, so that its lists are empty again and its count of merged records starts at 0,
    // on which the last check relies.
    makeStore({acme, other});
    const PRKey removed = fromOther[10].key;
    const auto done = startRefresh();
    // The removal falls between the start of the refresh and its answers, so a merge of the lists
    // as fetched would still contain the key. The main thread's count covers the 2 * count - 1
    // records that are left.
    store->removeLocally({removed});
    answer();
    await(done);
    std::erase_if(expected, [&](const PullRequest& pr) { return pr.key == removed; });
    EXPECT_EQ(lines(store->pullRequests()), lines(expected));
    EXPECT_TRUE(store->pullRequests() == expected);
    EXPECT_EQ(store->recordsMergedOnMainThread(), expected.size());
}

// A view remembers the revision at which it took the rows and later asks what changed since. The
// answer is the sorted places to update, an empty list when nothing changed, or no value when
// places are not enough and the rows have to be taken whole.
TEST_F(PRListStoreTest, ARefreshThatChangesRecordsInPlaceTellsTheirPlacesAndCopiesNothingElse) {
    makeStore({acme, other});
    const double now = clock->now().secondsSinceReferenceDate;
    std::vector<PullRequest> fromAcme = listOf("acme/app", 1, 20), fromOther = listOf("other/app", 100, 20);
    const auto answer = [&] {
        github->answerOpen(acme.id(), fromAcme);
        github->answerOpen(other.id(), fromOther);
    };
    // Looks the place up in the list as it is now, so it has to be called after the refresh in
    // question. For a missing key it returns the list's size.
    const auto placeOf = [&](const PRKey& key) {
        const auto& open = store->pullRequests();
        return static_cast<std::size_t>(
            std::find_if(open.begin(), open.end(), [&](const auto& pr) { return pr.key == key; }) -
            open.begin());
    };
    refreshWith(answer);
    const std::uint64_t listed = store->revision();
    EXPECT_EQ(store->changedInPlaceSince(listed), std::vector<std::size_t>{});

    // Two refreshes, each changing one record where it stands (a title, then checks): a view that took the
    // rows before both learns of both places, one that took them in between of the second alone.
    fromAcme[4].title = "Renamed while the list was open, to something long enough";
    refreshWith(answer);
    const std::uint64_t between = store->revision();
    fromOther[2].ci = CIStatus::failing;
    refreshWith(answer);
    // acme's 20 records are all newer than other's 20 and stand first, so the places are 4 and 20
    // + 2 = 22.
    const std::size_t renamed = placeOf(fromAcme[4].key), failing = placeOf(fromOther[2].key);
    EXPECT_EQ(store->changedInPlaceSince(listed),
              (std::vector{std::min(renamed, failing), std::max(renamed, failing)}));
    EXPECT_EQ(store->changedInPlaceSince(between), std::vector<std::size_t>{failing});
    EXPECT_EQ(store->pullRequests()[renamed].title, fromAcme[4].title);
    EXPECT_EQ(store->pullRequests()[failing].ci, CIStatus::failing);

    // What decides which records show, or a record that moves, tells the views to take the lists whole.
    const std::uint64_t beforeQuery = store->revision();
    store->setQuery("title");
    EXPECT_EQ(store->changedInPlaceSince(beforeQuery), std::nullopt);
    const std::uint64_t beforeMove = store->revision();
    // This makes it the newest record: it goes from place 27 to the front and shifts the ones that
    // stood before it.
    fromOther[7].updatedAt = Date{now + 50};
    refreshWith(answer);
    EXPECT_EQ(store->changedInPlaceSince(beforeMove), std::nullopt);
    // Asking from the current revision starts afresh: the answer is empty and not absent, even
    // right after a move.
    EXPECT_EQ(store->changedInPlaceSince(store->revision()), std::vector<std::size_t>{});

    // With a pull request added by URL the open list is made of the sources' and the added ones; a change
    // in place still changes only that record, and every other keeps its storage.
    const auto added = githubPR("foreign/app", 7, now - 500, "Octo");
    store->setAdded({AddedPullRequest{added.key, added.nodeID, Date{1}}});
    const auto withAdded = [&] {
        answer();
        github->answerBatch("github.com", PullRequestBatch{"me", {added}});
    };
    refreshWith(withAdded);
    ASSERT_EQ(store->pullRequests().size(), 41u);
    std::map<PRKey, const char*> storage;
    for (const PullRequest& pr : store->pullRequests()) storage[pr.key] = pr.title.data();
    const std::uint64_t withAddedListed = store->revision();
    // `fromOther[7]` is still at the front after its move, so this record stands at place 10 and
    // not at 9.
    fromAcme[9].title = "Renamed beside an added pull request, long enough to live apart";
    refreshWith(withAdded);
    EXPECT_EQ(store->changedInPlaceSince(withAddedListed),
              std::vector<std::size_t>{placeOf(fromAcme[9].key)});
    for (const PullRequest& pr : store->pullRequests()) {
        if (pr.key == fromAcme[9].key) {
            EXPECT_EQ(pr.title, fromAcme[9].title);
            continue;
        }
        EXPECT_EQ(static_cast<const void*>(pr.title.data()), static_cast<const void*>(storage.at(pr.key)))
            << pr.key.reference() << " was copied";
    }
}

// Hiding and searching narrow only the visible lists. `pullRequests` keeps the hidden record, and
// `pullRequest` finds a key whatever the filters say.
TEST_F(PRListStoreTest, VisibleListsApplyHiddenSetAndQuery) {
    makeStore({acme});
    auto login = githubPR("acme/app", 1, 10);
    login.title = "Fix login";
    auto deploy = githubPR("acme/app", 2, 20);
    deploy.title = "Deploy script";
    // Created before login (1 against 10) but updated after it (20 against 10), so the two sort
    // orders give opposite results.
    deploy.createdAt = Date{1};
    refreshWith([&] { github->answerOpen(acme.id(), {login, deploy}); });

    store->hide(deploy.key);
    EXPECT_EQ(keysOf(store->visiblePullRequests()), (std::vector{login.key}));
    EXPECT_EQ(store->visibleCount(), 1u);
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{deploy.key, login.key}));
    store->setShowHidden(true);
    EXPECT_EQ(store->visibleCount(), 2u);
    EXPECT_EQ(keysOf(store->sortedVisible(PRSortOrder::updated)), (std::vector{deploy.key, login.key}));
    EXPECT_EQ(keysOf(store->sortedVisible(PRSortOrder::created)), (std::vector{login.key, deploy.key}));
    // The query is trimmed and matched without regard to case. It leaves deploy out even while
    // hidden records are shown.
    store->setQuery("  LOGIN ");
    EXPECT_EQ(keysOf(store->visiblePullRequests()), (std::vector{login.key}));
    EXPECT_EQ(store->visibleCount(), 1u);
    EXPECT_TRUE(store->pullRequest(deploy.key).has_value());
    // No key gives no pull request, so a caller can pass an empty selection straight on.
    EXPECT_FALSE(store->pullRequest(std::nullopt).has_value());
}

// --- Hidden set
// ----------------------------------------------------------------------------------------------

TEST_F(PRListStoreTest, HidingAndUnhidingPersistOnlyRealChanges) {
    // Only a change of the set is written. Hiding a key twice and unhiding one that is not hidden
    // add nothing, so the three calls below write once.
    makeStore({});
    const auto key = githubPR("acme/app", 1).key;
    const auto otherKey = githubPR("acme/app", 2).key;
    EXPECT_FALSE(store->persistenceError().has_value());

    store->hide(key);
    store->hide(key);
    store->unhide(otherKey);
    EXPECT_EQ(writes, 1);
    // Read back through a separate object without the hook, so the check sees the file itself and
    // leaves the counter alone.
    EXPECT_EQ(PRListStore::HiddenStore(hiddenPath()).load(), (std::set{key}));

    // As after a restart: the new store can know the key only from the file.
    makeStore({});
    EXPECT_EQ(store->hidden(), (std::set{key}));

    // A failed save keeps the change in memory and says why; the next good save clears the text.
    failNextWrite = EIO;
    store->hide(otherKey);
    EXPECT_EQ(store->hidden(), (std::set{key, otherKey}));
    ASSERT_TRUE(store->persistenceError().has_value());
    store->unhide(key);
    EXPECT_FALSE(store->persistenceError().has_value());
    EXPECT_EQ(PRListStore::HiddenStore(hiddenPath()).load(), (std::set{otherKey}));
}

// A file of no bytes is not valid JSON, yet it counts as an empty set and not as damage, so no
// error is shown.
TEST_F(PRListStoreTest, AnEmptyHiddenFileMeansNothingHidden) {
    std::ofstream(hiddenPath()).close();
    makeStore({});
    EXPECT_TRUE(store->hidden().empty());
    EXPECT_FALSE(store->persistenceError().has_value());
}

// As long as the hidden set does not change, the damaged file stays as it is, byte for byte. The
// first real change moves it aside and writes the new set, and the message grows to say where the
// old file went.
TEST_F(PRListStoreTest, AnUnreadableHiddenFileIsMovedAsideBeforeTheFirstSave) {
    // A JSON array cut off inside its first object.
    const std::string damaged = "[{\"forge\": \"github\", \"host\": \"github.com\"";
    std::ofstream(hiddenPath(), std::ios::binary) << damaged;
    // A file from an earlier failure in the same second must survive too.
    const auto earlier = directory / "hidden.json.corrupt-1678307200";
    std::ofstream(earlier, std::ios::binary) << "earlier";

    makeStore({acme});
    EXPECT_TRUE(store->hidden().empty());
    ASSERT_TRUE(store->persistenceError().has_value());
    const std::string loadError = *store->persistenceError();
    EXPECT_TRUE(
        loadError.starts_with("Couldn't read the hidden pull requests in " + hiddenPath().string() + ": "));
    EXPECT_TRUE(loadError.ends_with(
        " Nothing is hidden, and the file stays as it is until you hide or unhide a pull request."));

    const auto key = githubPR("acme/app", 1).key;
    // Neither this call nor the refresh changes the set: the key is not hidden, and an empty set
    // has nothing to prune. A save here would replace the damaged file before the user had done
    // anything.
    store->unhide(key);
    refreshWith([&] { github->answerOpen(acme.id(), {}); });
    EXPECT_EQ(readFile(hiddenPath()), damaged);
    EXPECT_EQ(writes, 0);

    store->hide(key);
    EXPECT_EQ(PRListStore::HiddenStore(hiddenPath()).load(), (std::set{key}));
    EXPECT_EQ(readFile(earlier), "earlier");
    std::vector<std::filesystem::path> movedAside;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const auto name = entry.path().filename().string();
        // The plain name is taken by `earlier`, so the new file gets a further dash and eight
        // characters, and neither file overwrites the other.
        if (name.starts_with("hidden.json.corrupt-1678307200-")) movedAside.push_back(entry.path());
    }
    ASSERT_EQ(movedAside.size(), 1u);
    EXPECT_EQ(movedAside[0].filename().string().size(),
              std::string("hidden.json.corrupt-1678307200-").size() + 8);
    EXPECT_EQ(readFile(movedAside[0]), damaged);
    EXPECT_EQ(store->persistenceError(),
              loadError + " The unreadable file was moved to " + movedAside[0].string() + ".");

    // The next good save clears the whole message, the moved file's place included. The directory
    // then holds the current file, `earlier` and the one moved aside.
    store->unhide(key);
    EXPECT_FALSE(store->persistenceError().has_value());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 3);
}

// A hidden key is dropped once its pull request is gone, but only a refresh that saw complete
// lists can tell. The three keys stand for a pull request that stays listed, one that disappears
// and one held by an added record.
TEST_F(PRListStoreTest, HiddenKeysArePrunedOnlyAfterACompleteRefresh) {
    makeStore({acme});
    const auto listed = githubPR("acme/app", 1);
    const auto gone = githubPR("acme/app", 2);
    const auto added = githubPR("foreign/app", 3);
    store->setAdded({AddedPullRequest{added.key, added.nodeID, Date{1}}});
    refreshWith([&] {
        github->answerOpen(acme.id(), {listed, gone});
        github->answerBatch("github.com", PullRequestBatch{"me", {added}});
    });
    store->hide(listed.key);
    store->hide(gone.key);
    store->hide(added.key);
    const std::set<PRKey> all{listed.key, gone.key, added.key};
    const auto failure = ForgeError::commandFailed("down");

    // A source failed: nothing is pruned.
    refreshWith([&] {
        github->failNext(Operation::openPullRequests, acme.id(), std::make_exception_ptr(failure));
        github->answerBatch("github.com", PullRequestBatch{"me", {added}});
    });
    EXPECT_EQ(store->hidden(), all);

    // The listing was cut off at the page limit: a missing key proves nothing.
    refreshWith([&] {
        github->answerOpen(acme.id(), {listed}, true);
        github->answerBatch("github.com", PullRequestBatch{"me", {added}});
    });
    EXPECT_EQ(store->hidden(), all);

    // Complete: the added record's key survives even though its batch failed.
    const int writesBefore = writes;
    refreshWith([&] {
        github->answerOpen(acme.id(), {listed});
        github->failNext(Operation::pullRequests, "github.com", std::make_exception_ptr(failure));
    });
    EXPECT_EQ(store->hidden(), (std::set{listed.key, added.key}));
    EXPECT_EQ(writes, writesBefore + 1);
    EXPECT_EQ(PRListStore::HiddenStore(hiddenPath()).load(), (std::set{listed.key, added.key}));

    // With no sources nothing is pruned.
    AppSettings noSources = store->settings();
    noSources.sources.clear();
    store->setSettings(noSources);
    // With the added record gone as well, nothing names either key any more. They stay only
    // because a refresh without sources does not prune.
    store->setAdded({});
    // There are no sources and no added records, so no call is made and there is nothing to
    // answer.
    refreshWith([] {});
    EXPECT_EQ(store->hidden(), (std::set{listed.key, added.key}));
}

// --- Merge, auto-merge and local removal
// ---------------------------------------------------------------------

TEST_F(PRListStoreTest, AMergeRemovesAtOnceAndRefreshesAfterTheOneInFlight) {
    // The open list is fetched three times: at the start, by the refresh already running at the
    // merge, and by the one that follows it. The merge's callback waits for that last one.
    makeStore({acme});
    const auto target = githubPR("acme/app", 1, 10);
    const auto keep = githubPR("acme/app", 2, 20);
    refreshWith([&] { github->answerOpen(acme.id(), {target, keep}); });

    const auto inFlight = startRefresh();
    // The optional is needed because success is reported as a null pointer, which has to differ
    // from no report yet.
    std::optional<std::exception_ptr> outcome;
    store->merge(target, [&](std::exception_ptr error) { outcome = error; });
    github->answerAction(Operation::merge, target.key.reference());
    ASSERT_TRUE(executor->runUntil([&] { return store->pullRequests().size() == 1; }));
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{keep.key}));
    EXPECT_EQ(store->pendingRemovalKeys(), (std::set{target.key}));

    // The refresh that was running fetched before the merge: it cannot bring the pull request back.
    github->answerOpen(acme.id(), {target, keep});
    await(inFlight);
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{keep.key}));
    // Still unset: the refresh that has just ended does not count for the callback, since its data
    // may be older than the merge.
    EXPECT_FALSE(outcome.has_value());

    // A new refresh follows; once it no longer lists the key, the mark goes.
    github->answerOpen(acme.id(), {keep});
    ASSERT_TRUE(executor->runUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, nullptr);
    EXPECT_EQ(github->callCount(Operation::openPullRequests), 3u);
    EXPECT_TRUE(store->pendingRemovalKeys().empty());
}

// The removal mark holds against a forge whose search lags behind. It lasts 300 seconds from the
// merge: at 299 the listed copy is still kept out, and one second later it is shown again and the
// mark is gone.
TEST_F(PRListStoreTest, AMergedPullRequestStaysRemovedWhileTheForgeStillListsIt) {
    makeStore({acme});
    const auto target = githubPR("acme/app", 1, 10);
    refreshWith([&] { github->answerOpen(acme.id(), {target}); });

    bool merged = false;
    store->merge(target, [&](std::exception_ptr error) { merged = !error; });
    github->answerAction(Operation::merge, target.key.reference());
    // Nothing in the test asks for this refresh; the successful merge starts it.
    ASSERT_TRUE(executor->runUntil([&] { return store->isRefreshing(); }));
    // The forge's search still lists the merged pull request as open.
    github->answerOpen(acme.id(), {target});
    ASSERT_TRUE(executor->runUntil([&] { return merged; }));
    EXPECT_TRUE(store->pullRequests().empty());

    clock->advance(std::chrono::seconds(299));
    refreshWith([&] { github->answerOpen(acme.id(), {target}); });
    EXPECT_TRUE(store->pullRequests().empty());

    // One refresh interval later the forge's word counts again.
    clock->advance(std::chrono::seconds(1));
    refreshWith([&] { github->answerOpen(acme.id(), {target}); });
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{target.key}));
    EXPECT_TRUE(store->pendingRemovalKeys().empty());
}

// A mark can also end before its 300 seconds: a successful refresh that does not list the key
// shows that the forge knows of the removal. The clock does not move here, so the time limit plays
// no part.
TEST_F(PRListStoreTest, ALocalRemovalIsForgottenOnceARefreshNoLongerListsTheKey) {
    makeStore({acme});
    const auto target = githubPR("acme/app", 1, 10);
    refreshWith([&] { github->answerOpen(acme.id(), {target}); });
    // The second key was never in the list but is marked like the first, so two keys are pending.
    store->removeLocally({target.key, githubPR("acme/none", 9).key});
    EXPECT_TRUE(store->pullRequests().empty());
    EXPECT_EQ(store->pendingRemovalKeys().size(), 2u);

    // A failed fetch proves nothing about the keys.
    refreshWith([&] {
        github->failNext(Operation::openPullRequests, acme.id(),
                         std::make_exception_ptr(ForgeError::commandFailed("down")));
    });
    EXPECT_EQ(store->pendingRemovalKeys().size(), 2u);
    refreshWith([&] { github->answerOpen(acme.id(), {}); });
    EXPECT_TRUE(store->pendingRemovalKeys().empty());
    // The mark is gone, so a key the forge lists again is shown at once, like any other.
    refreshWith([&] { github->answerOpen(acme.id(), {target}); });
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{target.key}));
}

// Covers three ways to fail: the forge refuses, the pull request is not open, and its forge has no
// client. The last two are settled before any call, hence the single merge call on the fake. None
// of the three starts a refresh or marks a key.
TEST_F(PRListStoreTest, AFailedMergeChangesNothing) {
    makeStore({acme, group}, {{Forge::github, github}});
    const auto target = githubPR("acme/app", 1, 10);
    refreshWith([&] { github->answerOpen(acme.id(), {target}); });

    std::vector<std::exception_ptr> outcomes;
    const auto record = [&](std::exception_ptr error) { outcomes.push_back(error); };
    store->merge(target, record);
    github->failNext(Operation::merge, target.key.reference(),
                     std::make_exception_ptr(ForgeError::notOwnedByViewer(target.key)));
    ASSERT_TRUE(executor->runUntil([&] { return outcomes.size() == 1; }));

    // `closedPR` sets the merged state, and the store turns such a record down itself without
    // asking the forge.
    store->merge(closedPR(target, 5), record);
    store->merge(makePR(Forge::gitlab, "gitlab.com", "group/app", 2), record);
    ASSERT_TRUE(executor->runUntil([&] { return outcomes.size() == 3; }));

    // Turns an error into a value that can be compared. The pointer must not be null, as
    // `std::rethrow_exception` does not allow that. For any other exception it returns a case that
    // none of the checks below expects, so they fail as well.
    const auto caseOf = [](const std::exception_ptr& error) -> ForgeError::Case {
        try {
            std::rethrow_exception(error);
        } catch (const ForgeError& forgeError) {
            return forgeError.errorCase();
        } catch (...) {
        }
        ADD_FAILURE() << "not a forge error";
        return ForgeError::Case(ForgeError::Decoding{"not a forge error"});
    };
    EXPECT_EQ(caseOf(outcomes[0]), ForgeError::Case(ForgeError::NotOwnedByViewer{target.key}));
    EXPECT_EQ(caseOf(outcomes[1]), ForgeError::Case(ForgeError::NotOpen{target.key}));
    EXPECT_EQ(caseOf(outcomes[2]), ForgeError::Case(ForgeError::CLINotFound{Forge::gitlab}));
    EXPECT_EQ(github->callCount(Operation::merge), 1u);
    EXPECT_EQ(github->callCount(Operation::openPullRequests), 1u);
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{target.key}));
    EXPECT_TRUE(store->pendingRemovalKeys().empty());
}

// Unlike a merge, this leaves the pull request in the list and sets no removal mark. A refresh
// follows, and its answer brings the new flag.
TEST_F(PRListStoreTest, SwitchingAutoMergeRemovesNothingAndRefreshes) {
    makeStore({acme});
    const auto target = githubPR("acme/app", 1, 10);
    refreshWith([&] { github->answerOpen(acme.id(), {target}); });

    bool switched = false;
    store->setAutoMerge(target, true, [&](std::exception_ptr error) { switched = !error; });
    const auto call = github->next(Operation::setAutoMerge, target.key.reference());
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->call.enabled);
    github->reply(call, {});
    ASSERT_TRUE(executor->runUntil([&] { return store->isRefreshing(); }));
    auto updated = target;
    updated.autoMergeEnabled = true;
    github->answerOpen(acme.id(), {updated});
    ASSERT_TRUE(executor->runUntil([&] { return switched; }));
    EXPECT_EQ(store->pullRequests(), (std::vector{updated}));
    EXPECT_TRUE(store->pendingRemovalKeys().empty());
}

// --- Recently finished list
// ----------------------------------------------------------------------------------

TEST_F(PRListStoreTest, TheRecentListComesFromSourcesAndFinishedRecordsWhileItIsOn) {
    // The recent list has two feeds: the closed pull requests of the sources and the finished
    // records, fetched per host. Of the four finished records just one adds an entry: `reopened`
    // is open again, `finishedButOpenInSource` is shown in the open list, and
    // `finishedAlsoInSource` has the same key as the source's own entry.
    makeStore({acme});
    const double now = clock->now().secondsSinceReferenceDate;
    const auto open = githubPR("acme/app", 1, now);
    const auto fromSource = closedPR(githubPR("acme/app", 2, now, "Octo"), now - 100);
    const auto sameTimeGitLab = closedPR(makePR(Forge::gitlab, "gitlab.com", "a/b", 3), now - 200);
    const auto sameTimeGitHub = closedPR(githubPR("zeta/app", 4), now - 200);
    const auto finishedByOthers = closedPR(githubPR("foreign/app", 5, 0, "Octo"), now - 50);
    const auto reopened = githubPR("foreign/app", 6);
    const auto finishedButOpenInSource = closedPR(open, now - 10);
    const auto finishedAlsoInSource = closedPR(fromSource, now - 100);
    const auto record = [](const PullRequest& pullRequest) {
        return FinishedPullRequest{pullRequest.key, pullRequest.nodeID, Date{1}};
    };
    store->setFinished({record(finishedByOthers), record(reopened), record(finishedButOpenInSource),
                        record(finishedAlsoInSource)});

    store->setShowRecent(true);
    refreshWith([&] {
        github->answerOpen(acme.id(), {open});
        const auto closed = github->next(Operation::closedPullRequests, acme.id());
        ASSERT_TRUE(closed);
        // The source is asked only for what closed since the start of the window, counted back
        // from the clock's time.
        EXPECT_EQ(closed->call.since, Date{now - PRListStore::recentWindow});
        github->reply(closed, std::vector{fromSource, sameTimeGitLab, sameTimeGitHub});
        github->answerFinished(
            "github.com",
            PullRequestBatch{"me",
                             {finishedByOthers, reopened, finishedButOpenInSource, finishedAlsoInSource}});
    });
    // Latest closing first: 50, 100 and twice 200 seconds ago, where the tie puts GitHub before
    // GitLab. Sorted by update time, `fromSource` would come before `finishedByOthers`.
    EXPECT_EQ(keysOf(store->recentPullRequests()),
              (std::vector{finishedByOthers.key, fromSource.key, sameTimeGitHub.key, sameTimeGitLab.key}));
    // `fromSource` is by Octo too, but a source brought it, so it is not in the set.
    EXPECT_EQ(store->authoredByOthers(), (std::set{finishedByOthers.key}));
    EXPECT_EQ(keysOf(store->pullRequests()), (std::vector{open.key}));

    // Recent pull requests cannot be hidden, and the hidden set does not filter them.
    store->hide(fromSource.key);
    EXPECT_TRUE(store->hidden().empty());
    store->setQuery("foreign");
    EXPECT_EQ(keysOf(store->visibleRecentPullRequests()), (std::vector{finishedByOthers.key}));
    EXPECT_TRUE(store->pullRequest(fromSource.key).has_value());

    // Switching the list off empties it at once, without a refresh, and takes along the authorship
    // marks and the lookups that rested on it.
    store->setShowRecent(false);
    EXPECT_TRUE(store->recentPullRequests().empty());
    EXPECT_TRUE(store->visibleRecentPullRequests().empty());
    EXPECT_TRUE(store->authoredByOthers().empty());
    EXPECT_FALSE(store->pullRequest(fromSource.key).has_value());

    // Off: no recent or finished fetches at all.
    refreshWith([&] { github->answerOpen(acme.id(), {open}); });
    EXPECT_EQ(github->callCount(Operation::closedPullRequests), 1u);
    const auto calls = github->calls();
    // `includeClosed` tells a finished batch from one for added records. The one counted here
    // belongs to the first refresh, so the second asked for none.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& call) {
                                return call.operation == Operation::pullRequests && call.includeClosed;
                            }),
              1);
    EXPECT_TRUE(store->recentPullRequests().empty());
}

// The refresh starts with the recent list on and fetches it, so its results have to meet the
// switch as it stands when they are applied. Otherwise they would fill a list that has been turned
// off.
TEST_F(PRListStoreTest, TurningTheRecentListOffDuringARefreshDropsItsResults) {
    makeStore({acme});
    const double now = clock->now().secondsSinceReferenceDate;
    store->setShowRecent(true);
    const auto done = startRefresh();
    github->answerOpen(acme.id(), {});
    github->answerClosed(acme.id(), {closedPR(githubPR("acme/app", 2), now - 5)});
    store->setShowRecent(false);
    await(done);
    EXPECT_TRUE(store->recentPullRequests().empty());
    EXPECT_TRUE(store->recentErrors().empty());
}

// After a failure the old results are kept, but cut to the window as it is now. One record closed
// exactly at the start the window will have an hour later, one a second before that, and one has
// no closing time.
TEST_F(PRListStoreTest, AFailingRecentSourceKeepsWhatIsStillInsideTheWindow) {
    makeStore({acme});
    const double now = clock->now().secondsSinceReferenceDate;
    const double windowStartAfterAnHour = now + 3600 - PRListStore::recentWindow;
    const auto atWindowStart = closedPR(githubPR("acme/app", 1), windowStartAfterAnHour);
    const auto secondEarlier = closedPR(githubPR("acme/app", 2), windowStartAfterAnHour - 1);
    // Without a closing time it sorts last, and nothing shows that it lies inside the window, so
    // the later cut drops it.
    const auto withoutDate = closedPR(githubPR("acme/app", 3), std::nullopt, PRState::closed);
    store->setShowRecent(true);
    refreshWith([&] {
        github->answerOpen(acme.id(), {});
        github->answerClosed(acme.id(), {atWindowStart, secondEarlier, withoutDate});
    });
    // The dated two lie 3600 and 3599 seconds inside the window at this point, and the undated one
    // is taken as the forge sent it.
    EXPECT_EQ(keysOf(store->recentPullRequests()),
              (std::vector{atWindowStart.key, secondEarlier.key, withoutDate.key}));

    clock->advance(std::chrono::hours(1));
    const auto failure = ForgeError::commandFailed("down");
    refreshWith([&] {
        github->answerOpen(acme.id(), {});
        github->failNext(Operation::closedPullRequests, acme.id(), std::make_exception_ptr(failure));
    });
    // The start of the window itself still counts as inside; one second earlier does not.
    EXPECT_EQ(keysOf(store->recentPullRequests()), (std::vector{atWindowStart.key}));
    EXPECT_EQ(store->recentErrors(), (std::map<std::string, std::string>{{acme.id(), sentence(failure)}}));
}

// With no sources, the finished records alone feed the recent list, and their errors are filed
// under the host. Taking the records away removes both the kept batch and the host's error at
// once, without waiting for a refresh.
TEST_F(PRListStoreTest, FinishedErrorsFollowTheRecordsHosts) {
    makeStore({});
    const double now = clock->now().secondsSinceReferenceDate;
    const auto finished = closedPR(makePR(Forge::github, "ghe.example.com", "corp/app", 1), now - 5);
    const auto failure = ForgeError::commandFailed("down");
    store->setFinished({FinishedPullRequest{finished.key, finished.nodeID, Date{1}}});
    store->setShowRecent(true);
    // This refresh succeeds and leaves a batch for the failing one after it to fall back on.
    refreshWith([&] { github->answerFinished("ghe.example.com", PullRequestBatch{"me", {finished}}); });
    refreshWith([&] {
        github->failNext(Operation::pullRequests, "ghe.example.com", std::make_exception_ptr(failure), true);
    });
    // The old batch stays, with the host's error.
    EXPECT_EQ(keysOf(store->recentPullRequests()), (std::vector{finished.key}));
    EXPECT_EQ(store->recentErrors(),
              (std::map<std::string, std::string>{{"ghe.example.com", sentence(failure)}}));

    store->setFinished({});
    EXPECT_TRUE(store->recentPullRequests().empty());
    EXPECT_TRUE(store->recentErrors().empty());
}

}  // namespace
}  // namespace tarnwell
