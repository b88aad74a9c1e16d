// The rows of a list as its model takes them over from one hand-over to the next: rows that come, go or move
// are reported as rows inserted and removed, in a way a view can follow, and the rows that stay keep what was
// measured of them.
#include <gtest/gtest.h>

#include "Tarnwell/UI/Lists/PRListModel.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

PullRequest makePR(std::int64_t number) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.title = "Change number " + std::to_string(number);
    return pr;
}

std::vector<std::int64_t> numbersOf(const std::vector<PRKey>& keys) {
    std::vector<std::int64_t> numbers;
    for (const PRKey& key : keys) numbers.push_back(key.number);
    return numbers;
}

// The model's keys as a view learns them: from the rows inserted, removed and reset, never by reading the
// whole list again.
struct FollowingView {
    explicit FollowingView(PRListModel& model) : model(model), numbers(numbersOf(model.keys())) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 numbers.insert(numbers.begin() + row, this->model.entry(row).pr.key.number);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                         [this](const QModelIndex&, int first, int last) {
                             numbers.erase(numbers.begin() + first, numbers.begin() + last + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context, [this] {
            ++resets;
            numbers = numbersOf(this->model.keys());
        });
    }
    PRListModel& model;
    std::vector<std::int64_t> numbers;
    int resets = 0;
    // Ends the connections with the view.
    QObject context;
};

class PRListModelTests : public test::UITest {
  protected:
    // Hands the pull requests with these numbers over as records, as the lists do on every reload.
    // `revision` names the store's state the records come from, as the lists' owners hand it over.
    void handOver(const std::vector<std::int64_t>& numbers, std::uint64_t revision = 0) {
        std::vector<PullRequest> prs;
        for (const std::int64_t number : numbers)
            prs.push_back(retitled.contains(number) ? retitled[number] : makePR(number));
        std::vector<PRListRecord> records;
        for (const PullRequest& pr : prs) records.push_back({&pr, &configuration, nullptr});
        model.setRecords(records, revision);
    }

    std::map<std::int64_t, std::uint64_t> generations() const {
        std::map<std::int64_t, std::uint64_t> byNumber;
        for (int row = 0; row < model.rowCount(); ++row)
            byNumber[model.entry(row).pr.key.number] = model.generation(row);
        return byNumber;
    }

    const RowConfiguration configuration = RowConfiguration::popover();
    std::map<std::int64_t, PullRequest> retitled;
    PRListModel model;
};

TEST_F(PRListModelTests, RowsThatComeGoOrMoveAreInsertedAndRemovedAndTheOthersKeepWhatWasMeasured) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> before, after, shown;
    };
    const std::vector<Case> cases = {
        {"one comes in the middle", {1, 2, 3}, {1, 4, 2, 3}, {1, 4, 2, 3}},
        {"one goes", {1, 2, 3}, {1, 3}, {1, 3}},
        {"one moves to the top", {1, 2, 3, 4}, {4, 1, 2, 3}, {4, 1, 2, 3}},
        {"one moves to the bottom", {1, 2, 3, 4}, {2, 3, 4, 1}, {2, 3, 4, 1}},
        {"the order turns round", {1, 2, 3}, {3, 2, 1}, {3, 2, 1}},
        {"some come, some go, one moves", {1, 2, 3, 4, 5}, {6, 5, 1, 3, 7}, {6, 5, 1, 3, 7}},
        {"all new", {1, 2}, {3, 4}, {3, 4}},
        {"from none", {}, {1, 2, 3}, {1, 2, 3}},
        {"to none", {1, 2, 3}, {}, {}},
        {"a key listed twice keeps its first place", {1, 2}, {2, 1, 2, 3, 3}, {2, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setRecords({});
        handOver(c.before);
        FollowingView view(model);
        const auto before = generations();

        handOver(c.after);
        EXPECT_EQ(numbersOf(model.keys()), c.shown);
        EXPECT_EQ(view.numbers, c.shown) << "the signals tell the rows as they are";
        EXPECT_EQ(view.resets, 0);
        for (const std::int64_t number : c.shown) {
            ASSERT_TRUE(model.rowOf(makePR(number).key).has_value());
            EXPECT_EQ(model.entry(*model.rowOf(makePR(number).key)).pr.key.number, number);
            if (before.contains(number))
                EXPECT_EQ(generations().at(number), before.at(number)) << number << " stayed as it was";
        }
    }
}

TEST_F(PRListModelTests,
       AChangedRowIsReportedAloneAndRowsGoingFromManyPlacesStartOverKeepingWhatWasMeasured) {
    std::vector<std::int64_t> numbers;
    for (std::int64_t number = 1; number <= 300; ++number) numbers.push_back(number);
    handOver(numbers);
    FollowingView view(model);
    std::vector<int> changed;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& top, const QModelIndex& bottom) {
                         for (int row = top.row(); row <= bottom.row(); ++row) changed.push_back(row);
                     });
    const auto before = generations();

    retitled[7] = makePR(7);
    retitled[7].title = "A better title";
    handOver(numbers);
    EXPECT_EQ(changed, std::vector<int>{6});
    EXPECT_NE(generations().at(7), before.at(7));

    // Every other row goes: too many places to take rows out of one by one.
    std::vector<std::int64_t> fewer;
    for (std::int64_t number = 1; number <= 299; number += 2) fewer.push_back(number);
    handOver(fewer);
    EXPECT_EQ(view.resets, 1);
    EXPECT_EQ(numbersOf(model.keys()), fewer);
    EXPECT_EQ(generations().at(299), before.at(299)) << "an unchanged row keeps what was measured of it";
}

TEST_F(PRListModelTests, ALongListingArrivesInSlicesEachOwnerHandOverAddingTheNext) {
    const std::size_t total = PRListModel::rowsPerTurn * 2 + 10;
    std::vector<std::int64_t> numbers;
    for (std::size_t i = 1; i <= total; ++i) numbers.push_back(static_cast<std::int64_t>(i));
    int pending = 0;
    QObject::connect(&model, &PRListModel::rowsPending, [&] { ++pending; });

    // From one state of the store, as the owners hand a listing over turn after turn.
    constexpr std::uint64_t revision = 7;
    handOver(numbers, revision);
    EXPECT_EQ(static_cast<std::size_t>(model.rowCount()), PRListModel::rowsPerTurn);
    EXPECT_TRUE(model.hasPendingRows());
    EXPECT_EQ(pending, 1);
    const PRListEntry* firstRow = &model.entries().front();
    handOver(numbers, revision);
    handOver(numbers, revision);
    EXPECT_EQ(static_cast<std::size_t>(model.rowCount()), total);
    EXPECT_EQ(&model.entries().front(), firstRow) << "a later slice moved the rows listed before it";
    // Each slice adds its rows to the index of keys: every row is found where it is.
    for (std::size_t row = 0; row < total; row += 97)
        EXPECT_EQ(model.rowOf(makePR(numbers[row]).key), static_cast<int>(row));
    EXPECT_FALSE(model.hasPendingRows());
    EXPECT_EQ(pending, 2);
    EXPECT_EQ(numbersOf(model.keys()), numbers);

    // Handed over whole, as `setEntries` does, a list is taken at once.
    std::vector<PRListEntry> entries;
    for (std::size_t i = 1; i <= total + 5; ++i)
        entries.push_back({makePR(static_cast<std::int64_t>(i)), configuration, std::nullopt});
    model.setEntries(std::move(entries));
    EXPECT_EQ(static_cast<std::size_t>(model.rowCount()), total + 5);
}

// A hand-over made from a slot of the model's own signals, while another hand-over is under way, is taken
// whole from lines of its own: the outer one goes on over its own lines, and the rows are those of the
// hand-over that came last.
TEST_F(PRListModelTests, AHandOverFromASignalOfAnotherHandOverTakesItsOwnLines) {
    handOver({1, 2, 3});
    bool nested = false;
    QObject context;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context, [&] {
        if (std::exchange(nested, true)) return;
        std::vector<std::int64_t> many;
        for (std::int64_t number = 100; number < 600; ++number) many.push_back(number);
        handOver(many);
    });
    handOver({1, 2, 3, 4});
    ASSERT_TRUE(nested);
    std::vector<std::int64_t> expected;
    for (std::int64_t number = 100; number < 600; ++number) expected.push_back(number);
    EXPECT_EQ(numbersOf(model.keys()), expected);
    EXPECT_EQ(model.rowOf(makePR(599).key), 499);
}

}  // namespace
}  // namespace tarnwell::ui
