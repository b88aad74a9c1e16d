#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "TarnwellCore/ListStore/PopoverLayout.h"

namespace tarnwell {

class ModelListStore;

// Fixed texts of the tray popup.
inline constexpr std::string_view popoverTitle = "Open Pull Requests";
inline constexpr std::string_view filterLabel = "Filter";
inline constexpr std::string_view filterPrompt = "Filter by title, repo, or number";
inline constexpr std::string_view openMainWindowTitle = "Open Tarnwell";
inline constexpr std::string_view settingsLinkTitle = "Settings…";
inline constexpr std::string_view settingsLinkHelp = "Settings";
inline constexpr std::string_view quitTitle = "Quit";
inline constexpr std::string_view quitHelp = "Quit Tarnwell";

inline constexpr double popoverWidth = 500;
// The screen height assumed until the popup has measured the screen it is on.
inline constexpr double fallbackScreenHeight = 800;

// The time of the last refresh: "Not updated yet", or "Updated 5 minutes ago" with the absolute time as
// its tooltip; "Update failed" when that refresh fetched nothing, with the time it ended as the tooltip.
// Shown again at every minute.
struct LastUpdatedContent {
    std::string text;
    std::optional<std::string> help;
    friend bool operator==(const LastUpdatedContent&, const LastUpdatedContent&) = default;
};
LastUpdatedContent lastUpdatedText(const std::optional<Date>& lastRefreshed, Date now,
                                   const DateTextLocale& locale = {}, bool lastRefreshFailed = false);

// The store's last refresh fetched nothing: every source and every host of added pull requests failed.
// What the list shows is then at best what an earlier refresh brought.
bool lastRefreshFailed(const ModelListStore& store);

// The heights the popup has measured so far (0 until measured).
struct PopoverHeights {
    bool isEmpty = false;
    double rowsHeight = 0;
    double emptyStateHeight = 0;
    // The header group and the footer group.
    double topHeight = 0;
    double bottomHeight = 0;
    double screenHeight = fallbackScreenHeight;
};
// The list's height: the empty state's or the rows', within what the screen leaves after the header and
// the footer.
PopoverLayout popoverLayout(const PopoverHeights& heights);

}  // namespace tarnwell
