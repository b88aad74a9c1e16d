#pragma once

#include <optional>
#include <string>

namespace tarnwell {

class PRListStore;
class AppSettings;

// What stands in for an empty pull-request list, and why.
struct PRListEmptyStateContent {
    enum class Kind { noSources, loading, noMatches, noOpenPullRequests, allHidden };
    // What the one action does.
    enum class Action { none, openSettings, showHidden };

    Kind kind = Kind::noSources;
    // The title, or the label of the progress indicator while loading.
    std::string title;
    // Empty while loading (a progress indicator has no symbol).
    std::string symbol;
    std::optional<std::string> description;
    Action action = Action::none;
    std::string actionTitle;

    friend bool operator==(const PRListEmptyStateContent&, const PRListEmptyStateContent&) = default;
};

// What the choice looks at. It reads the store's unfiltered lists: the caller shows the empty state only
// when its own visible list is empty.
struct PRListEmptyStateInputs {
    bool hasSources = false;
    bool hasRefreshed = false;
    // Untrimmed, as typed.
    std::string query;
    bool hasPullRequests = false;
    bool showRecent = false;
    bool hasRecentPullRequests = false;
};

PRListEmptyStateInputs emptyStateInputs(const AppSettings& settings, const PRListStore& store);

// The first case that applies: no sources, loading, no matches, nothing open, everything hidden.
PRListEmptyStateContent emptyState(const PRListEmptyStateInputs& inputs);

}  // namespace tarnwell
