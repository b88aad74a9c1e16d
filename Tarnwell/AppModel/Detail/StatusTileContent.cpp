/*
 * Summarizes a pull request as a row of status tiles and a watch as a short label with help text.
 * Each tile has its own function that maps one aspect to wording, symbol and colour, and the last
 * place in the row depends on whether the pull request is still open. The merge tile takes its
 * explanation from the same rule that disables the merge button, so the two agree.
 */
#include "Tarnwell/AppModel/Detail/StatusTileContent.h"

#include "Tarnwell/AppModel/Common/Badges.h"
#include "Tarnwell/AppModel/Detail/PRActionRules.h"

namespace tarnwell {

namespace {

StatusTileContent checksTile(const PullRequest& pr) {
    switch (pr.ci) {
        case CIStatus::passing:
            return {"Checks", "Passed", std::nullopt, "checkmark.circle.fill", PaletteColor::green};
        case CIStatus::failing:
            return {"Checks", "Failed", std::nullopt, "xmark.circle.fill", PaletteColor::red};
        case CIStatus::pending:
            return {"Checks", "Running", std::nullopt, "clock.fill", PaletteColor::amber};
        case CIStatus::none:
            // No status leaves the switch and shares the neutral tile below.
            break;
    }
    return {"Checks", "No checks", std::nullopt, "circle.dashed", PaletteColor::secondary};
}

StatusTileContent reviewsTile(const PullRequest& pr) {
    const std::string summary = reviewSummary(pr);
    switch (pr.review) {
        case ReviewDecision::approved:
            return {"Reviews", "Approved", summary, "checkmark.seal.fill", PaletteColor::green};
        case ReviewDecision::changesRequested:
            return {"Reviews", "Changes requested", summary, "exclamationmark.bubble.fill",
                    PaletteColor::amber};
        case ReviewDecision::reviewRequired:
            return {"Reviews", "Review required", summary, "person.badge.clock", PaletteColor::secondary};
        case ReviewDecision::none:
            break;
    }
    // Without a formal decision the summary becomes the main text, and the colour comes from the
    // counts. One approval with no required number is green, 1 of 2 is neutral, and 0 stays
    // neutral even if 0 are required.
    const bool enoughApprovals =
        pr.approvals >= 1 && (!pr.approvalsRequired || pr.approvals >= *pr.approvalsRequired);
    return {"Reviews", summary, std::nullopt, "person",
            enoughApprovals ? PaletteColor::green : PaletteColor::secondary};
}

StatusTileContent commentsTile(const PullRequest& pr) {
    if (pr.unresolvedThreads < 1)
        return {"Comments", "All resolved", std::nullopt, "text.bubble.fill", PaletteColor::green};
    return {"Comments", std::to_string(pr.unresolvedThreads) + " unresolved", std::nullopt,
            "text.bubble.fill", commentColor};
}

StatusTileContent finalTile(const PullRequest& pr, const DateTextLocale& locale) {
    std::optional<std::string> detail;
    // Without a closing time the tile simply has no detail; the time leaves out seconds.
    if (pr.closedAt) detail = abbreviatedDateText(*pr.closedAt, TimeTextStyle::shortened, locale);
    // Anything not merged reads "Closed", so this must only be called once the pull request is no
    // longer open.
    if (pr.state == PRState::merged)
        return {"Status", "Merged", detail, "arrow.triangle.merge", PaletteColor::purple};
    return {"Status", "Closed", detail, "xmark.circle", PaletteColor::secondary};
}

StatusTileContent mergeTile(const PullRequest& pr) {
    const auto reason = mergeDisabledReason(pr);
    // Draft comes before conflicts, as in `mergeDisabledReason`, so that heading and reason match:
    // a draft with conflicts reads "Draft" with the sentence about drafts.
    if (pr.isDraft) return {"Merge", "Draft", reason, "pencil.circle", PaletteColor::secondary};
    if (pr.hasConflicts)
        return {"Merge", "Conflicts", reason, "exclamationmark.triangle.fill", PaletteColor::red};
    // With an open pull request, and drafts and conflicts handled above, the remaining reason is
    // the forge's own blocker.
    if (reason) return {"Merge", "Blocked", reason, "lock.fill", PaletteColor::amber};
    std::optional<std::string> detail;
    // Mentioned only on a ready tile; in the cases above the detail is taken by the reason.
    if (pr.autoMergeEnabled) detail = "Auto-merge is on";
    return {"Merge", "Ready", detail, "arrow.triangle.merge", PaletteColor::green};
}

}  // namespace

std::vector<StatusTileContent> statusTiles(const PullRequest& pr, const DateTextLocale& locale) {
    // The result has four tiles in a fixed order. The state check here is what keeps finished pull
    // requests out of `mergeTile` and open ones out of `finalTile`.
    return {checksTile(pr), reviewsTile(pr), commentsTile(pr),
            pr.state == PRState::open ? mergeTile(pr) : finalTile(pr, locale)};
}

WatchStateLabelContent watchStateLabel(const Watch& watch, const DateTextLocale& locale) {
    WatchStateLabelContent label;
    switch (watch.state) {
        case WatchState::active:
            label.text = "Active";
            label.color = PaletteColor::accent;
            break;
        case WatchState::merged:
            label.text = "Merged";
            label.color = PaletteColor::purple;
            break;
        case WatchState::closed:
            label.text = "Closed";
            label.color = PaletteColor::secondary;
            break;
    }
    // The help follows `endedAt`, not the state: with an end time it gives that, otherwise the
    // time the watch was created.
    label.help =
        watch.endedAt
            ? "Ended " + abbreviatedDateText(*watch.endedAt, TimeTextStyle::shortened, locale)
            : "Watching since " + abbreviatedDateText(watch.createdAt, TimeTextStyle::shortened, locale);
    return label;
}

}  // namespace tarnwell
