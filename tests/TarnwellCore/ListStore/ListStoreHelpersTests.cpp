/*
 * Pins down, by tables and small examples, which pull requests a search query matches, how high a
 * popover's list becomes, and how several lists merge into one without duplicates. The filter and
 * layout tests loop over rows whose name is printed on a failure, so a new case is just a new row.
 * The tests share no state and build their pull requests with the support header's helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TarnwellCore/ListStore/MergeByKey.h"
#include "TarnwellCore/ListStore/PRFilter.h"
#include "TarnwellCore/ListStore/PopoverLayout.h"
#include "tests/TarnwellCore/ListStore/ListStoreTestSupport.h"

namespace tarnwell {
namespace {

using testing::githubPR;
using testing::makePR;

struct FilterCase {
    const char* name;
    const char* query;
    const char* title;
    const char* repo;
    std::int64_t number;
    bool matches;
};

TEST(PRFilter, MatchesTheQueryTable) {
    // A number query matches the pull request's own number or the text of its title, but not
    // digits in the repository: 42 misses `acme/app42`, while the text query 1a finds
    // `acme/app1a`. 18446744073709551617 is 2^64 + 1, which would wrap to 1 in 64 bits, so its row
    // uses pull request 1 to catch that.
    const FilterCase cases[] = {
        {"empty query", "", "Anything", "acme/app", 1, true},
        {"only white space and line breaks", " \n\t\u2003", "Anything", "acme/app", 1, true},
        {"hash number with spaces", "  #42 ", "Unrelated", "acme/app", 42, true},
        {"bang number on a GitHub key", "!42", "Unrelated", "acme/app", 42, true},
        {"plain number", "42", "Unrelated", "acme/app", 42, true},
        {"number found in the title", "42", "Fix issue 42", "acme/app", 7, true},
        {"number only in the repository", "42", "Unrelated", "acme/app42", 7, false},
        {"hash number in the title with its prefix", "#42", "Closes #42", "acme/app", 7, true},
        {"hash number without the prefix in the title", "#42", "Closes 42", "acme/app", 7, false},
        {"lone hash is no number query", "#", "C# bindings", "acme/app", 1, true},
        {"lone hash not found", "#", "Bindings", "acme/app", 1, false},
        {"25 digits never match by number", "1234567890123456789012345", "Unrelated", "acme/app", 1, false},
        {"25 digits in the title", "1234567890123456789012345", "id 1234567890123456789012345", "acme/app", 1,
         true},
        {"digits beyond the range do not wrap", "18446744073709551617", "Unrelated", "acme/app", 1, false},
        {"1a is text", "1a", "Unrelated", "acme/app1a", 1, true},
        {"1.5 is text", "1.5", "Unrelated", "acme/app", 1, false},
        {"+3 is text", "+3", "Unrelated", "acme/app", 3, false},
        {"Arabic-Indic digits are text", "\u0664\u0662", "Unrelated", "acme/app", 42, false},
        {"title ignoring case", "FIX LOGIN", "Fix login flow", "acme/app", 1, true},
        {"repository ignoring case", "ACME/", "Unrelated", "acme/app", 1, true},
        {"owner path matches its repositories", "acme/", "Unrelated", "acme/web", 1, true},
        {"full case folding", "STRASSE", "Straße renaming", "acme/app", 1, true},
        {"accents must match", "cafe", "Café menu", "acme/app", 1, false},
        {"accent matched exactly", "café", "CAFÉ menu", "acme/app", 1, true},
        {"no match", "deploy", "Fix login", "acme/app", 1, false},
    };
    for (const auto& c : cases) {
        auto pullRequest = githubPR(c.repo, c.number);
        pullRequest.title = c.title;
        EXPECT_EQ(PRFilter::matches(pullRequest, c.query), c.matches) << c.name;
    }
}

// The sign before the number does not select a forge: # and ! both find 42 on GitLab here, as !
// does on GitHub in the table above.
TEST(PRFilter, NumberQueriesMatchOnEitherForge) {
    const auto gitlab = makePR(Forge::gitlab, "gitlab.com", "group/sub/project", 42);
    EXPECT_TRUE(PRFilter::matches(gitlab, "#42"));
    EXPECT_TRUE(PRFilter::matches(gitlab, "!42"));
    // The digits come back as text with their leading zeros. A sign has to be single and followed
    // by digits, so a lone ! or a doubled # gives no number query.
    EXPECT_EQ(PRFilter::numberQuery("#007"), "007");
    EXPECT_EQ(PRFilter::numberQuery("!"), std::nullopt);
    EXPECT_EQ(PRFilter::numberQuery("##1"), std::nullopt);
}

// The inputs stand in the order of the constructor's arguments, followed by the two expected
// results.
struct LayoutCase {
    const char* name;
    bool isEmpty;
    double content;
    double chrome;
    double screen;
    double listHeight;
    bool scrolls;
};

TEST(PopoverLayout, FollowsTheHeightTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The room for the list is the screen less the chrome less a margin of 40: 900 - 100 - 40 =
    // 760. Content scrolls only beyond that, so 760 fits and 2000 scrolls. An empty list is raised
    // to 240 less the chrome, 140 for a chrome of 100, unless its content is higher. A chrome of
    // -60 counts as 0 for the room, but makes the empty height 240 + 60 = 300.
    const LayoutCase cases[] = {
        {"empty list fills the popover to 240", true, 20, 100, 1000, 140, false},
        {"long list scrolls", false, 2000, 100, 900, 760, true},
        {"short list takes its content", false, 120, 100, 900, 120, false},
        {"content exactly the room available", false, 760, 100, 900, 760, false},
        {"empty list taller than the minimum keeps its content", true, 300, 100, 1000, 300, false},
        {"empty list under chrome taller than 240", true, 20, 300, 1000, 20, false},
        {"screen shorter than chrome and margin", false, 50, 100, 120, 0, true},
        {"screen shorter, no content", false, 0, 100, 120, 0, false},
        {"negative content counts as 0", false, -50, 100, 900, 0, false},
        {"negative chrome: 0 for the room, larger empty height", true, 10, -60, 1000, 300, false},
        {"not-a-number content counts as 0", false, nan, 100, 900, 0, false},
        {"not-a-number chrome: empty list takes its content", true, 10, nan, 1000, 10, false},
        {"not-a-number screen leaves no room", false, 10, 100, nan, 0, true},
    };
    for (const auto& c : cases) {
        const PopoverLayout layout(c.isEmpty, c.content, c.chrome, c.screen);
        // Comparing doubles exactly works because the rows use whole numbers, whose sums and
        // differences are represented exactly.
        EXPECT_EQ(layout.listHeight, c.listHeight) << c.name;
        EXPECT_EQ(layout.scrolls, c.scrolls) << c.name;
    }
}

TEST(PopoverLayout, TotalHeightAndEquality) {
    const PopoverLayout layout(true, 20, 100, 1000);
    EXPECT_EQ(layout.totalHeight(100), 240);
    // A negative chrome adds nothing to the list's 140, whereas 100 brings it to 240.
    EXPECT_EQ(layout.totalHeight(-5), 140);
    // Equality looks at the results and not at the inputs: for an empty list, contents of 20 and 0
    // both end at 140.
    EXPECT_EQ(layout, PopoverLayout(true, 0, 100, 1000));
    EXPECT_NE(layout, PopoverLayout(false, 20, 100, 1000));
    PopoverLayout notANumber(false, 0, 0, 0);
    // NaN differs from itself, so a layout that holds one does not even equal itself.
    notANumber.listHeight = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(notANumber, notANumber);
}

// Six records with one key doubled give five. The copy from the earlier list wins although the
// later one is newer (500 against 100), and it is placed by its own time, so it comes last.
TEST(MergeByKey, KeepsTheFirstCopyAndOrdersNewestFirstThenByKey) {
    auto first = githubPR("acme/app", 1, 100);
    first.title = "first copy";
    auto second = githubPR("acme/app", 1, 500);
    second.title = "second copy";
    const auto gitlabTie = makePR(Forge::gitlab, "gitlab.com", "a/b", 1, 200);
    const auto githubTieHigherNumber = githubPR("acme/app", 9, 200);
    const auto githubTieOtherHost = makePR(Forge::github, "ghe.example.com", "acme/app", 2, 200);
    const auto newest = githubPR("zeta/app", 3, 300);

    const std::vector<PullRequest> a{first, gitlabTie};
    const std::vector<PullRequest> b{second, githubTieHigherNumber, githubTieOtherHost, newest};
    // A null pointer among the lists is skipped.
    const auto merged = mergeByKey({&a, nullptr, &b});

    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[0].key, newest.key);
    // Equal update times: GitHub before GitLab, then host, repository and number.
    EXPECT_EQ(merged[1].key, githubTieOtherHost.key);
    // The host puts this one second: `ghe.example.com` sorts before `github.com` at the second
    // letter.
    EXPECT_EQ(merged[2].key, githubTieHigherNumber.key);
    EXPECT_EQ(merged[3].key, gitlabTie.key);
    EXPECT_EQ(merged[4].title, "first copy");
}

}  // namespace
}  // namespace tarnwell
