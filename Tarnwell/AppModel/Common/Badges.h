#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// One status mark of a pull request, as rows, the detail pane and the status tiles share them.
struct PRBadge {
    struct CI {
        CIStatus status = CIStatus::none;
        friend bool operator==(const CI&, const CI&) = default;
    };
    struct Review {
        ReviewDecision decision = ReviewDecision::none;
        friend bool operator==(const Review&, const Review&) = default;
    };
    // An agent watches the pull request; `waiting` of its events wait for an agent session.
    struct Watched {
        std::int64_t waiting = 0;
        friend bool operator==(const Watched&, const Watched&) = default;
    };
    struct Draft {
        friend bool operator==(const Draft&, const Draft&) = default;
    };
    struct Conflicts {
        friend bool operator==(const Conflicts&, const Conflicts&) = default;
    };
    struct AutoMerge {
        friend bool operator==(const AutoMerge&, const AutoMerge&) = default;
    };
    using Value = std::variant<CI, Review, Watched, Draft, Conflicts, AutoMerge>;

    Value value;

    static PRBadge ci(CIStatus status) { return {CI{status}}; }
    static PRBadge review(ReviewDecision decision) { return {Review{decision}}; }
    static PRBadge watched(std::int64_t waiting) { return {Watched{waiting}}; }
    static PRBadge draft() { return {Draft{}}; }
    static PRBadge conflicts() { return {Conflicts{}}; }
    static PRBadge autoMerge() { return {AutoMerge{}}; }

    // A finished pull request gets only its watch badge; an open one draft, checks, review, conflicts,
    // auto-merge and watch, in that order, each when it applies.
    static std::vector<PRBadge> badges(const PullRequest& pr, bool isWatched, std::int64_t waiting);

    // The symbol image name.
    std::string_view symbol() const;
    // The tooltip.
    std::string help() const;

    friend bool operator==(const PRBadge&, const PRBadge&) = default;
};

// The colour of counts of open or unresolved review comments.
inline constexpr PaletteColor commentColor = PaletteColor::amber;

// "1 approval", "2 approvals", "2 approvals of 3 required".
std::string approvalsText(const PullRequest& pr);
// "Needs approval", "Needs 2 approvals", "1 of 2 approvals", "No approvals yet", "3 approvals".
std::string reviewSummary(const PullRequest& pr);
// The approvals figure of a row: "1/2", "3", "0" while a review is required; none when there is nothing
// to count.
std::optional<std::string> approvalsCountText(const PullRequest& pr);

// "Open", "Merged", "Closed".
std::string_view stateWord(PRState state);
PaletteColor stateColor(PRState state);

// What `FinalStateIcon` draws for a state.
struct FinalStateIconContent {
    std::string_view symbol;
    PaletteColor tint;
    // Tooltip and accessibility label.
    std::string_view help;
    friend bool operator==(const FinalStateIconContent&, const FinalStateIconContent&) = default;
};
FinalStateIconContent finalStateIcon(PRState state);

// What `FinalStateBadge` draws: the state word, with the time it ended when there is one.
struct FinalStateBadgeContent {
    std::string text;
    PaletteColor tint;
    std::string help;
    friend bool operator==(const FinalStateBadgeContent&, const FinalStateBadgeContent&) = default;
};
// `spellsOutTime` picks full words ("Merged 3 hours ago") over the short numeric form ("Merged 3 hr. ago").
FinalStateBadgeContent finalStateBadge(const PullRequest& pr, bool spellsOutTime, Date now,
                                       const DateTextLocale& locale = {});

}  // namespace tarnwell
