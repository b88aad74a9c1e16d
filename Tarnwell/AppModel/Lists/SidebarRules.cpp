/*
 * Decides what the sidebar shows and whether a click clears its selection: reclickTarget runs
 * before the list handles the click, and clearsSelection then compares its result with the new
 * selection.
 */
#include "Tarnwell/AppModel/Lists/SidebarRules.h"

namespace tarnwell {

SidebarListContent sidebarList(std::vector<PullRequest> sortedVisible, std::vector<PullRequest> visibleRecent,
                               PRSortOrder sidebarSort) {
    SidebarListContent content;
    // Has to come before the moves below, which leave both vectors with unspecified contents.
    content.showsEmptyState = sortedVisible.empty() && visibleRecent.empty();
    content.rows = std::move(sortedVisible);
    content.rowConfiguration = RowConfiguration::sidebar(sidebarSort);
    content.recent = std::move(visibleRecent);
    content.recentConfiguration = RowConfiguration::sidebarRecent();
    return content;
}

std::optional<std::set<int>> reclickTarget(const ListClick& click) {
    if (click.clickCount != 1 || click.hasModifiers) return std::nullopt;
    if (click.selectedRows.empty()) return std::nullopt;
    if (!click.rowAtPoint) return click.selectedRows;
    const bool onTheSelectedRow =
        click.selectedRows.size() == 1 && *click.selectedRows.begin() == *click.rowAtPoint;
    // With a right edge of 300 and the zone of 100, x = 199 counts and x = 200 does not.
    if (onTheSelectedRow && click.x < click.rowRightEdge - reclickButtonZone) return click.selectedRows;
    return std::nullopt;
}

bool clearsSelection(const std::set<int>& captured, const std::set<int>& selectedAfterClick) {
    return captured == selectedAfterClick;
}

}  // namespace tarnwell
