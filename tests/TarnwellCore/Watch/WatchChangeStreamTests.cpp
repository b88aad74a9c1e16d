#include <gtest/gtest.h>

#include <thread>

#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

class WatchChangeStreamTest : public WatchEngineFixture {};

int iterationOf(const Watch& watch) {
    return watch.notes.empty() ? -1 : std::stoi(watch.notes);
}

// Several callers change watches at once. Each subscriber must see the committed lists in commit order: every
// announcement differs from the one before by exactly one caller's next step, and the last equals the state.
TEST_F(WatchChangeStreamTest, AnnouncementsFollowCommitOrderUnderConcurrentCallers) {
    constexpr int callers = 4;
    constexpr int steps = 25;
    WatchStoreState initial;
    for (int i = 0; i < callers; ++i)
        initial.watches.push_back(makeWatch("w_" + std::to_string(i), githubKey(i + 1)));
    storeState(initial);
    auto first = engine().changes();
    auto second = engine().changes();

    std::vector<std::jthread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([this, i] {
            for (int step = 0; step < steps; ++step)
                engine().setNotes("w_" + std::to_string(i), std::to_string(step));
        });
    }
    threads.clear();

    const auto announced = drain(*first);
    ASSERT_EQ(announced.size(), static_cast<std::size_t>(callers * steps));
    std::vector<int> progress(callers, -1);
    for (const auto& change : announced) {
        const auto& watches = std::get<WatchChange::WatchesChanged>(change.value).watches;
        ASSERT_EQ(watches.size(), static_cast<std::size_t>(callers));
        int advanced = 0;
        for (int i = 0; i < callers; ++i) {
            const int iteration = iterationOf(watches[i]);
            ASSERT_TRUE(iteration == progress[i] || iteration == progress[i] + 1);
            if (iteration != progress[i]) ++advanced;
            progress[i] = iteration;
        }
        EXPECT_EQ(advanced, 1);
    }
    EXPECT_EQ(std::get<WatchChange::WatchesChanged>(announced.back().value).watches, engine().watches());

    const auto seenBySecond = drain(*second);
    ASSERT_EQ(seenBySecond.size(), announced.size());
    for (std::size_t i = 0; i < announced.size(); ++i) {
        EXPECT_EQ(std::get<WatchChange::WatchesChanged>(seenBySecond[i].value).watches,
                  std::get<WatchChange::WatchesChanged>(announced[i].value).watches);
    }
}

TEST_F(WatchChangeStreamTest, DroppedSubscribersAreForgottenAndStreamsEndWithTheEngine) {
    storeState(WatchStoreState{{makeWatch("w_1", githubKey(1))}, {}, 0, {}});
    auto kept = engine().changes();
    engine().changes();  // dropped at once
    engine().setNotes("w_1", "x");
    EXPECT_EQ(drain(*kept).size(), 1u);

    engine_.reset();
    EXPECT_TRUE(kept->isClosed());
    EXPECT_EQ(kept->pop({}), std::nullopt);
}

// A watch list announcement is one list that every subscriber's copy shares, made when it is first read:
// with many watches, copying the list once per subscriber on the save thread kept every caller of a change
// waiting.
TEST_F(WatchChangeStreamTest, AWatchListAnnouncementIsOneListForEverySubscriber) {
    WatchStoreState initial;
    for (int i = 0; i < 3; ++i)
        initial.watches.push_back(makeWatch("w_" + std::to_string(i), githubKey(i + 1)));
    storeState(initial);
    auto first = engine().changes();
    auto second = engine().changes();

    engine().setNotes("w_1", "next");

    const auto seenByFirst = drain(*first);
    const auto seenBySecond = drain(*second);
    ASSERT_EQ(seenByFirst.size(), 1u);
    ASSERT_EQ(seenBySecond.size(), 1u);
    const auto& list = std::get<WatchChange::WatchesChanged>(seenByFirst[0].value).watches;
    EXPECT_EQ(list, engine().watches());
    EXPECT_EQ(list[1].notes, "next");
    EXPECT_EQ(&std::get<WatchChange::WatchesChanged>(seenBySecond[0].value).watches.get(), &list.get());
}

}  // namespace
}  // namespace tarnwell::testing
