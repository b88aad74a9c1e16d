#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Tarnwell/AppModel/Lists/RowPresentation.h"
#include "TarnwellCore/Model/PRSortOrder.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

inline constexpr std::string_view recentSectionTitle = "Recently merged or closed";

// The main window's list: the visible open pull requests in the chosen order, then the section of
// recently merged or closed ones when there are any. Rows are keyed by their pull request's key.
struct SidebarListContent {
    std::vector<PullRequest> rows;
    RowConfiguration rowConfiguration;
    std::vector<PullRequest> recent;
    RowConfiguration recentConfiguration;
    // The empty state covers the list only when neither part has a row.
    bool showsEmptyState = false;
};

SidebarListContent sidebarList(std::vector<PullRequest> sortedVisible, std::vector<PullRequest> visibleRecent,
                               PRSortOrder sidebarSort);

// One left click in the list, as the widget sees it.
struct ListClick {
    int clickCount = 1;
    // Shift, Control, Alt (Option) or Meta (Command) held.
    bool hasModifiers = false;
    // The selected rows before the list handles the click.
    std::set<int> selectedRows;
    // The row under the pointer; none below the last row.
    std::optional<int> rowAtPoint;
    // The pointer's x and the right edge of the row under it, in the list's coordinates.
    double x = 0;
    double rowRightEdge = 0;
};

// The rightmost part of a row holds its buttons: a click there is never a re-click.
inline constexpr double reclickButtonZone = 100;

// The selection to compare once the list has handled the click, when the click may clear it: a single
// plain click below the rows while something is selected, or on the one selected row away from its
// buttons. None for every other click, which is left to the list.
std::optional<std::set<int>> reclickTarget(const ListClick& click);

// After the list handled the click: an unchanged selection means the click selected nothing new, so it
// clears the selection.
bool clearsSelection(const std::set<int>& captured, const std::set<int>& selectedAfterClick);

}  // namespace tarnwell
