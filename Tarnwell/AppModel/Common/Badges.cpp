/*
 * Turns the state of a pull request into the marks and short texts shown for it. PRBadge::badges
 * decides which marks apply, and symbol() and help() then visit the stored variant to describe a
 * single mark. The approval functions phrase the same counts at different lengths, two of them
 * also weighing the review decision. stateWord and stateColor feed both the final state icon and
 * the final state badge, so the two agree on wording and tint.
 */
#include "Tarnwell/AppModel/Common/Badges.h"

namespace tarnwell {

namespace {

// Inherits the call operators of several lambdas, so std::visit picks one by the type of the
// alternative. The visitors below have no catch-all lambda, so a new alternative in PRBadge::Value
// does not compile until both handle it.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas listed in the braces.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Only a count of exactly 1 takes the singular, so 0 gives "0 approvals".
std::string plural(std::int64_t count, std::string_view singular, std::string_view pluralText) {
    if (count == 1) return "1 " + std::string(singular);
    return std::to_string(count) + " " + std::string(pluralText);
}

}  // namespace

std::vector<PRBadge> PRBadge::badges(const PullRequest& pr, bool isWatched, std::int64_t waiting) {
    std::vector<PRBadge> result;
    if (pr.state != PRState::open) {
        if (isWatched) result.push_back(watched(waiting));
        return result;
    }
    if (pr.isDraft) result.push_back(draft());
    // A status of none adds no badge here. The none branches in symbol() and help() serve badges
    // made directly through ci() or review().
    if (pr.ci != CIStatus::none) result.push_back(ci(pr.ci));
    if (pr.review != ReviewDecision::none) result.push_back(review(pr.review));
    if (pr.hasConflicts) result.push_back(conflicts());
    if (pr.autoMergeEnabled) result.push_back(autoMerge());
    if (isWatched) result.push_back(watched(waiting));
    return result;
}

std::string_view PRBadge::symbol() const {
    return std::visit(
        Overloaded{
            [](const CI& badge) -> std::string_view {
                // There is no default label, so a compiler can warn about an unhandled status. The
                // return after the switch covers none and gives every path a value.
                switch (badge.status) {
                    case CIStatus::passing:
                        return "checkmark.circle.fill";
                    case CIStatus::failing:
                        return "xmark.circle.fill";
                    case CIStatus::pending:
                        return "clock.fill";
                    case CIStatus::none:
                        break;
                }
                return "circle.dashed";
            },
            [](const Review& badge) -> std::string_view {
                switch (badge.decision) {
                    case ReviewDecision::approved:
                        return "checkmark.seal.fill";
                    case ReviewDecision::changesRequested:
                        return "exclamationmark.bubble.fill";
                    case ReviewDecision::reviewRequired:
                        return "person.badge.clock";
                    case ReviewDecision::none:
                        break;
                }
                return "person";
            },
            [](const Watched&) -> std::string_view { return "binoculars.fill"; },
            [](const Draft&) -> std::string_view { return "pencil"; },
            [](const Conflicts&) -> std::string_view { return "exclamationmark.triangle.fill"; },
            [](const AutoMerge&) -> std::string_view { return "arrow.triangle.merge"; },
        },
        value);
}

std::string PRBadge::help() const {
    return std::visit(Overloaded{
                          [](const CI& badge) -> std::string {
                              switch (badge.status) {
                                  case CIStatus::passing:
                                      return "All checks passed";
                                  case CIStatus::failing:
                                      return "Some checks failed";
                                  case CIStatus::pending:
                                      return "Checks are running";
                                  case CIStatus::none:
                                      break;
                              }
                              return "No checks reported";
                          },
                          [](const Review& badge) -> std::string {
                              switch (badge.decision) {
                                  case ReviewDecision::approved:
                                      return "Approved";
                                  case ReviewDecision::changesRequested:
                                      return "Changes requested";
                                  case ReviewDecision::reviewRequired:
                                      return "Review required";
                                  case ReviewDecision::none:
                                      break;
                              }
                              return "No review required";
                          },
                          [](const Watched& badge) -> std::string {
                              // Zero means that no event is waiting, not that nobody watches, so
                              // the text names the watching agent instead of counting "0 events".
                              if (badge.waiting < 1) return "An agent is watching this pull request";
                              return plural(badge.waiting, "event waiting for an agent session",
                                            "events waiting for an agent session");
                          },
                          [](const Draft&) -> std::string { return "Draft pull request"; },
                          [](const Conflicts&) -> std::string { return "Has merge conflicts"; },
                          [](const AutoMerge&) -> std::string { return "Auto-merge is enabled"; },
                      },
                      value);
}

std::string approvalsText(const PullRequest& pr) {
    std::string text = plural(pr.approvals, "approval", "approvals");
    // Follows the count as it is, met or not: 1 approval with 2 required reads "1 approval of 2
    // required".
    if (pr.approvalsRequired) text += " of " + std::to_string(*pr.approvalsRequired) + " required";
    return text;
}

std::string reviewSummary(const PullRequest& pr) {
    // Without a required number there is no figure to name. Once one approval is in, this case no
    // longer applies and the last line gives "1 approval".
    if (!pr.approvalsRequired && pr.review == ReviewDecision::reviewRequired && pr.approvals == 0) {
        return "Needs approval";
    }
    // With 2 required, 0 approvals give "Needs 2 approvals" and 1 gives "1 of 2 approvals". At 2
    // the requirement is met and the plain count below is used.
    if (pr.approvalsRequired && pr.approvals < *pr.approvalsRequired) {
        const std::int64_t required = *pr.approvalsRequired;
        if (pr.approvals == 0) return "Needs " + plural(required, "approval", "approvals");
        return std::to_string(pr.approvals) + " of " + std::to_string(required) + " approvals";
    }
    if (pr.approvals == 0) return "No approvals yet";
    return plural(pr.approvals, "approval", "approvals");
}

std::optional<std::string> approvalsCountText(const PullRequest& pr) {
    // The required number appears only while it is unmet: 1 of 2 gives "1/2", but 2 of 2 gives
    // just "2".
    if (pr.approvalsRequired && pr.approvals < *pr.approvalsRequired) {
        return std::to_string(pr.approvals) + "/" + std::to_string(*pr.approvalsRequired);
    }
    if (pr.approvals != 0) return std::to_string(pr.approvals);
    // Zero gets here only when no known requirement is unmet, so the review decision alone settles
    // whether "0" is worth showing.
    if (pr.review == ReviewDecision::reviewRequired) return "0";
    return std::nullopt;
}

// The returned views refer to string literals, so FinalStateIconContent can hold them without
// owning a copy.
std::string_view stateWord(PRState state) {
    switch (state) {
        case PRState::open:
            return "Open";
        case PRState::merged:
            return "Merged";
        case PRState::closed:
            break;
    }
    return "Closed";
}

PaletteColor stateColor(PRState state) {
    switch (state) {
        case PRState::open:
            return PaletteColor::accent;
        case PRState::merged:
            return PaletteColor::purple;
        case PRState::closed:
            break;
    }
    return PaletteColor::secondary;
}

FinalStateIconContent finalStateIcon(PRState state) {
    // Starts from the closed symbol and lets open and merged replace it, matching the fallback to
    // "Closed" in stateWord.
    std::string_view symbol = "xmark.circle";
    if (state == PRState::open) symbol = "arrow.triangle.pull";
    if (state == PRState::merged) symbol = "arrow.triangle.merge";
    return {symbol, stateColor(state), stateWord(state)};
}

FinalStateBadgeContent finalStateBadge(const PullRequest& pr, bool spellsOutTime, Date now,
                                       const DateTextLocale& locale) {
    const std::string word(stateWord(pr.state));
    // With no end time, as for a pull request still open, the bare word serves as both text and
    // tooltip.
    if (!pr.closedAt) return {word, stateColor(pr.state), word};
    // The visible text is relative to `now` and goes stale as time passes; the tooltip gives the
    // date itself and does not depend on `now`.
    const auto style = spellsOutTime ? RelativeDateStyle::namedWide : RelativeDateStyle::numericNarrow;
    return {word + " " + relativeDateText(*pr.closedAt, now, style, locale), stateColor(pr.state),
            word + " " + abbreviatedDateText(*pr.closedAt, TimeTextStyle::shortened, locale)};
}

}  // namespace tarnwell
