#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwell {

class ModelListStore;
class AppSettings;

// What stands in for an empty pull-request list, and why.
struct PRListEmptyStateContent {
    enum class Kind { noSources, loading, noMatches, loadFailed, noOpenPullRequests, allHidden };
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
    // The last refresh could not fetch some source or added pull requests: an empty list then proves
    // nothing, the banners say what went wrong.
    bool hasLoadErrors = false;
    // Untrimmed, as typed.
    std::string query;
    bool hasPullRequests = false;
    bool showRecent = false;
    bool hasRecentPullRequests = false;
};

PRListEmptyStateInputs emptyStateInputs(const AppSettings& settings, const ModelListStore& store);

// The first case that applies: no sources, loading, no matches, not loaded, nothing open, everything hidden.
PRListEmptyStateContent emptyState(const PRListEmptyStateInputs& inputs);

// Whether a list header shows how many pull requests it lists: not while the first load runs and not when
// the list is empty because loading it failed, where a count of 0 would read as nothing open.
bool showsListCount(std::size_t visibleCount, const PRListEmptyStateContent& emptyState);

}  // namespace tarnwell
