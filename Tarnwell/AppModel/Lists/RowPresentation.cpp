/*
 * Derives what one row of a pull-request list draws from the pull request, the list's
 * configuration and the row's own flags. The dateless builder fills in everything except the date
 * texts; the full one calls it first and then adds those, so both agree on the rest. Both branch
 * on whether the pull request is open: an open one gets a check icon, actions and a date, a
 * finished one its final state's icon and badge.
 */
#include "Tarnwell/AppModel/Lists/RowPresentation.h"

namespace tarnwell {

RowConfiguration RowConfiguration::popover() {
    // The values are positional and follow the field order, with insets as top, leading, bottom,
    // trailing; reordering the struct's fields would silently change their meaning.
    return {true, 4, 8, 4, 8, true, PRSortOrder::updated};
}

RowConfiguration RowConfiguration::sidebar(PRSortOrder sidebarSort) {
    return {false, 0, 0, 0, 0, false, sidebarSort};
}

RowConfiguration RowConfiguration::sidebarRecent() {
    // Finished rows get no date caption, so the sort order passed here does not affect them.
    return sidebar(PRSortOrder::updated);
}

CIStatusIconContent ciStatusIcon(CIStatus ci) {
    // Symbol and tooltip come from the shared badge; only the tint is chosen here.
    const PRBadge badge = PRBadge::ci(ci);
    PaletteColor tint = PaletteColor::secondary;
    switch (ci) {
        case CIStatus::passing:
            tint = PaletteColor::green;
            break;
        case CIStatus::failing:
            tint = PaletteColor::red;
            break;
        case CIStatus::pending:
            tint = PaletteColor::amber;
            break;
        case CIStatus::none:
            break;
    }
    return {std::string(badge.symbol()), tint, badge.help()};
}

namespace {

std::optional<StatusIconItem> badgeItem(const PRBadge& badge) {
    // Fills in the symbol and tooltip from the badge, leaving the cases below to choose tint and
    // count. It holds the badge by reference and is used only within this call.
    auto item = [&badge](PaletteColor tint, std::optional<std::string> count = std::nullopt) {
        return StatusIconItem{std::string(badge.symbol()), std::move(count), tint, badge.help()};
    };
    if (const auto* review = std::get_if<PRBadge::Review>(&badge.value)) {
        if (review->decision != ReviewDecision::changesRequested) return std::nullopt;
        return item(PaletteColor::amber);
    }
    if (const auto* watched = std::get_if<PRBadge::Watched>(&badge.value)) {
        // With nothing waiting the icon stands alone; with 3 waiting it carries "3".
        if (watched->waiting < 1) return item(PaletteColor::purple);
        return item(PaletteColor::purple, std::to_string(watched->waiting));
    }
    if (std::holds_alternative<PRBadge::Draft>(badge.value)) return item(PaletteColor::secondary);
    if (std::holds_alternative<PRBadge::Conflicts>(badge.value)) return item(PaletteColor::red);
    if (std::holds_alternative<PRBadge::AutoMerge>(badge.value)) return item(PaletteColor::blue);
    // Badge kinds not tested above draw no icon.
    return std::nullopt;
}

}  // namespace

std::vector<StatusIconItem> statusIconItems(const PullRequest& pr, const std::vector<PRBadge>& badges) {
    std::vector<StatusIconItem> items;
    // Only approvals and open comments are limited to open pull requests; the badges passed in are
    // added in either state.
    if (pr.state == PRState::open) {
        if (auto count = approvalsCountText(pr)) {
            // At least one approval is needed even if none is required. With 2 required, 1
            // approval stays secondary and 2 turn green; with no requirement known, 1 is enough.
            const bool isApproved =
                pr.approvals >= 1 && (!pr.approvalsRequired || pr.approvals >= *pr.approvalsRequired);
            items.push_back({"checkmark.seal", std::move(count),
                             isApproved ? PaletteColor::green : PaletteColor::secondary, reviewSummary(pr)});
        }
        if (pr.unresolvedThreads > 0) {
            const std::string count = std::to_string(pr.unresolvedThreads);
            items.push_back({"text.bubble.fill", count, commentColor,
                             pr.unresolvedThreads == 1 ? "Open comment" : count + " open comments"});
        }
    }
    for (const PRBadge& badge : badges) {
        if (auto item = badgeItem(badge)) items.push_back(std::move(*item));
    }
    return items;
}

RowPresentation rowPresentationWithoutDates(const PullRequest& pr, const RowConfiguration& configuration,
                                            const RowInputs& inputs) {
    RowPresentation row;
    // Any state other than open counts as closed here, and most of the fields below follow from
    // this flag.
    row.isClosed = pr.state != PRState::open;
    if (row.isClosed) {
        row.finalStateIcon = finalStateIcon(pr.state);
        // Its text carries the date; the badge's place does not depend on it.
        row.finalStateBadge = FinalStateBadgeContent{};
    } else {
        row.ciIcon = ciStatusIcon(pr.ci);
    }

    row.reference = pr.key.reference();
    row.titleIsSemibold = !row.isClosed;
    row.titleIsSecondary = row.isClosed;
    row.titleIsLink = configuration.linksTitle;
    if (row.titleIsLink) row.titleHelp = "Open in browser";

    if (inputs.isAuthoredByOthers) {
        row.authorText = "by " + pr.author;
        row.authorHelp = "Opened by " + pr.author;
    }
    row.statusIcons = statusIconItems(pr, PRBadge::badges(pr, inputs.isWatched, inputs.waiting));

    row.showsActions = !row.isClosed;
    // Nobody merges a pull request somebody else opened from here.
    row.showsMergeButton = row.showsActions && !inputs.isAuthoredByOthers;
    row.hideButtonOpacity = (inputs.isHovering || inputs.isHidden) ? 1 : 0;
    row.showsHighlight = configuration.highlightsOnHover && inputs.isHovering;
    row.opacity = (!row.isClosed && inputs.isHidden) ? 0.6 : 1;
    return row;
}

RowPresentation rowPresentation(const PullRequest& pr, const RowConfiguration& configuration,
                                const RowInputs& inputs, Date now, const DateTextLocale& locale) {
    RowPresentation row = rowPresentationWithoutDates(pr, configuration, inputs);
    if (row.isClosed) {
        // Replaces the empty placeholder badge that the dateless builder set.
        row.finalStateBadge = finalStateBadge(pr, false, now, locale);
    } else {
        // One flag picks both the date and the tooltip's verb, so they cannot disagree: sorting by
        // creation shows `createdAt` with "Opened".
        const bool byCreation = configuration.timestamp == PRSortOrder::created;
        const Date date = byCreation ? pr.createdAt : pr.updatedAt;
        row.dateText = relativeDateText(date, now, RelativeDateStyle::numericNarrow, locale);
        row.dateHelp = std::string(byCreation ? "Opened " : "Updated ") +
                       abbreviatedDateText(date, TimeTextStyle::shortened, locale);
    }
    return row;
}

}  // namespace tarnwell
