/*
 * Checks which message an empty pull request list shows and whether the list's count appears
 * beside it. The choice is a chain of conditions in which the first match wins, so most rows set
 * several conditions at once to prove which takes precedence. The count tests feed the chosen
 * state into showsListCount, tying the two rules together.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Lists/EmptyStates.h"

namespace tarnwell {
namespace {

using Kind = PRListEmptyStateContent::Kind;

// The baseline is a configured, refreshed list with no pull requests, errors or filter. By itself
// it yields `noOpenPullRequests`, so any other kind comes from what a row changes.
PRListEmptyStateInputs loaded() {
    PRListEmptyStateInputs inputs;
    inputs.hasSources = true;
    inputs.hasRefreshed = true;
    return inputs;
}

TEST(EmptyStatesTests, FirstMatchingCaseWins) {
    struct Case {
        std::string name;
        std::function<void(PRListEmptyStateInputs&)> change;
        Kind kind;
    };
    // Taken together the rows give this order: no sources, not refreshed, a filter with something
    // to match, a failed load with no pull requests, pull requests that are all hidden, and lastly
    // nothing open.
    const Case cases[] = {
        {"no sources even while loading and filtering",
         [](auto& in) {
             // Everything that could select a later case is set too, so moving the sources check
             // down the chain would break this row.
             in.hasSources = false;
             in.hasRefreshed = false;
             in.query = "x";
             in.hasPullRequests = true;
         },
         Kind::noSources},
        {"not refreshed yet",
         [](auto& in) {
             in.hasRefreshed = false;
             in.query = "x";
         },
         Kind::loading},
        {"filter without a match",
         [](auto& in) {
             in.query = "zzz";
             in.hasPullRequests = true;
         },
         Kind::noMatches},
        {"blank filter is no filter",
         [](auto& in) {
             // Whitespace is trimmed before the filter is tested, so this falls through to the
             // hidden case, although pull requests exist to be filtered.
             in.query = " \t\n";
             in.hasPullRequests = true;
         },
         Kind::allHidden},
        {"filter over recent ones only",
         [](auto& in) {
             // Recent pull requests count as something to match while the recent list is on; the
             // next row has the same ones with the list off, and the filter is then not blamed.
             in.query = "x";
             in.showRecent = true;
             in.hasRecentPullRequests = true;
         },
         Kind::noMatches},
        {"filter with recent list off",
         [](auto& in) {
             in.query = "x";
             in.hasRecentPullRequests = true;
         },
         Kind::noOpenPullRequests},
        {"filter with nothing at all", [](auto& in) { in.query = "x"; }, Kind::noOpenPullRequests},
        {"sources failed, nothing listed", [](auto& in) { in.hasLoadErrors = true; }, Kind::loadFailed},
        {"sources failed under a filter with nothing to match",
         [](auto& in) {
             in.hasLoadErrors = true;
             in.query = "x";
         },
         Kind::loadFailed},
        {"sources failed with earlier pull requests all hidden",
         [](auto& in) {
             // The failure gives way here because pull requests are still held: the list is empty
             // since they are hidden, and that is what the user can act on.
             in.hasLoadErrors = true;
             in.hasPullRequests = true;
         },
         Kind::allHidden},
        {"nothing open", [](auto&) {}, Kind::noOpenPullRequests},
        {"everything hidden", [](auto& in) { in.hasPullRequests = true; }, Kind::allHidden},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so one row's changes can't carry over into the next.
        PRListEmptyStateInputs inputs = loaded();
        c.change(inputs);
        EXPECT_EQ(emptyState(inputs).kind, c.kind) << c.name;
    }
}

TEST(EmptyStatesTests, TextsSymbolsAndActions) {
    using Content = PRListEmptyStateContent;
    // The steps below change this one object in turn, so their order matters. As constructed it
    // has neither sources nor a refresh, and the missing sources are reported first.
    PRListEmptyStateInputs inputs;
    EXPECT_EQ(emptyState(inputs),
              (Content{Kind::noSources, "No Sources", "tray", "No sources configured — open Settings",
                       Content::Action::openSettings, "Open Settings…"}));
    inputs.hasSources = true;
    EXPECT_EQ(emptyState(inputs), (Content{Kind::loading, "Loading pull requests…", "", {}, {}, {}}));
    inputs = loaded();
    // The title quotes the trimmed filter, so the surrounding blanks and newline don't appear
    // between the quotation marks.
    inputs.query = "  bug fix \n";
    inputs.hasPullRequests = true;
    EXPECT_EQ(emptyState(inputs),
              (Content{Kind::noMatches, "No matches for “bug fix”", "magnifyingglass", {}, {}, {}}));
    // `hasPullRequests` is still true from the step before; without the filter the same data now
    // means that everything is hidden.
    inputs.query.clear();
    EXPECT_EQ(emptyState(inputs), (Content{Kind::allHidden,
                                           "All Pull Requests Hidden",
                                           "eye.slash",
                                           {},
                                           Content::Action::showHidden,
                                           "Show Hidden"}));
    inputs.hasPullRequests = false;
    EXPECT_EQ(emptyState(inputs),
              (Content{Kind::noOpenPullRequests, "No open pull requests", "checkmark.circle", {}, {}, {}}));
    // A failed load is not good news: no check mark.
    inputs.hasLoadErrors = true;
    EXPECT_EQ(
        emptyState(inputs),
        (Content{Kind::loadFailed, "Couldn't load pull requests", "exclamationmark.triangle", {}, {}, {}}));
}

TEST(EmptyStatesTests, ListCountOnlyOnceSomethingLoaded) {
    struct Case {
        std::string name;
        std::function<void(PRListEmptyStateInputs&)> change;
        std::size_t visible;
        bool shown;
    };
    // A zero is held back while loading or after a failed load, when it would claim that nothing
    // is open. Zero is shown for the other empty states listed here, and the 2 rows kept from an
    // earlier load are counted despite the errors.
    const Case cases[] = {
        {"first load running", [](auto& in) { in.hasRefreshed = false; }, 0, false},
        {"sources failed", [](auto& in) { in.hasLoadErrors = true; }, 0, false},
        {"nothing open", [](auto&) {}, 0, true},
        {"no sources", [](auto& in) { in.hasSources = false; }, 0, true},
        {"filter without a match",
         [](auto& in) {
             in.query = "zzz";
             in.hasPullRequests = true;
         },
         0, true},
        {"rows kept from before a failure",
         [](auto& in) {
             in.hasLoadErrors = true;
             in.hasPullRequests = true;
         },
         2, true},
    };
    for (const Case& c : cases) {
        PRListEmptyStateInputs inputs = loaded();
        c.change(inputs);
        // The state is worked out even when rows are visible, as in the last case, so
        // showsListCount has to weigh both arguments.
        EXPECT_EQ(showsListCount(c.visible, emptyState(inputs)), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace tarnwell
