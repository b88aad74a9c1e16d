#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Common/Badges.h"
#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "TarnwellCore/Model/PRSortOrder.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// How a list places its rows.
struct RowConfiguration {
    bool linksTitle = false;
    // Top, leading, bottom, trailing, in points.
    double insetTop = 0;
    double insetLeading = 0;
    double insetBottom = 0;
    double insetTrailing = 0;
    bool highlightsOnHover = false;
    PRSortOrder timestamp = PRSortOrder::updated;

    // The tray popup: the title opens the browser, rows light up under the pointer.
    static RowConfiguration popover();
    // The main window's list: open rows show the date the list is sorted by.
    static RowConfiguration sidebar(PRSortOrder sidebarSort);
    // The main window's section of recently merged or closed ones.
    static RowConfiguration sidebarRecent();

    friend bool operator==(const RowConfiguration&, const RowConfiguration&) = default;
};

// The check icon of an open pull request.
struct CIStatusIconContent {
    std::string symbol;
    PaletteColor tint;
    // Tooltip and accessibility label.
    std::string help;
    friend bool operator==(const CIStatusIconContent&, const CIStatusIconContent&) = default;
};
CIStatusIconContent ciStatusIcon(CIStatus ci);

// One small icon of a row's info line.
struct StatusIconItem {
    std::string symbol;
    std::optional<std::string> count;
    PaletteColor tint;
    std::string help;
    friend bool operator==(const StatusIconItem&, const StatusIconItem&) = default;
};
// Approvals and open comments of an open pull request, then one icon per badge a row draws (checks and
// review decisions other than changes requested are left to the state icon and the approvals).
std::vector<StatusIconItem> statusIconItems(const PullRequest& pr, const std::vector<PRBadge>& badges);

// What the row looks at besides the pull request.
struct RowInputs {
    bool isWatched = false;
    // Events of its watch that wait for an agent session.
    std::int64_t waiting = 0;
    bool isAuthoredByOthers = false;
    bool isHidden = false;
    bool isHovering = false;
    friend bool operator==(const RowInputs&, const RowInputs&) = default;
};

// Everything a row draws, derived afresh on every render.
struct RowPresentation {
    bool isClosed = false;
    // The state icon: the final state for a finished pull request, else the checks.
    std::optional<FinalStateIconContent> finalStateIcon;
    std::optional<CIStatusIconContent> ciIcon;

    std::string reference;
    // "3 hr. ago" with its tooltip "Updated …" or "Opened …"; none for a finished pull request.
    std::optional<std::string> dateText;
    std::optional<std::string> dateHelp;

    bool titleIsSemibold = true;
    bool titleIsSecondary = false;
    bool titleIsLink = false;
    // "Open in browser" on a linked title.
    std::optional<std::string> titleHelp;

    std::optional<FinalStateBadgeContent> finalStateBadge;
    // "by alice" with the tooltip "Opened by alice", only for someone else's pull request.
    std::optional<std::string> authorText;
    std::optional<std::string> authorHelp;
    std::vector<StatusIconItem> statusIcons;

    bool showsActions = false;
    bool showsMergeButton = false;
    // Invisible but keeping its space until the pointer enters, or while the pull request is hidden.
    double hideButtonOpacity = 0;
    bool showsHighlight = false;
    // Dimmed while hidden; finished pull requests never are.
    double opacity = 1;

    friend bool operator==(const RowPresentation&, const RowPresentation&) = default;
};

RowPresentation rowPresentation(const PullRequest& pr, const RowConfiguration& configuration,
                                const RowInputs& inputs, Date now, const DateTextLocale& locale = {});
// The same without the texts that hold a date (the caption's date and the final state badge's text, which is
// left empty): what a list needs to size a row, since dates never change a row's height and each costs a
// formatting.
RowPresentation rowPresentationWithoutDates(const PullRequest& pr, const RowConfiguration& configuration,
                                            const RowInputs& inputs);

}  // namespace tarnwell
