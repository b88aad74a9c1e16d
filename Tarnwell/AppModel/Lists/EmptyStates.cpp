/*
 * Decides what stands in for the rows of an empty pull-request list. One function gathers plain
 * facts from the settings and the store, and another picks the content from those facts alone,
 * returning at the first case that matches, so the order of the tests is part of the behaviour.
 * The header's count then depends on the kind picked.
 */
#include "Tarnwell/AppModel/Lists/EmptyStates.h"

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

PRListEmptyStateInputs emptyStateInputs(const AppSettings& settings, const ModelListStore& store) {
    // Sources are counted after normalizing, so entries that normalizing removes do not count as
    // configured.
    return {
        .hasSources = !AppModel::normalizedSources(settings.sources).empty(),
        .hasRefreshed = store.lastRefreshed().has_value(),
        .hasLoadErrors = !store.sourceErrors().empty() || !store.addedErrors().empty(),
        .query = store.query(),
        .hasPullRequests = !store.pullRequests().empty(),
        .showRecent = store.showRecent(),
        .hasRecentPullRequests = !store.recentPullRequests().empty(),
    };
}

PRListEmptyStateContent emptyState(const PRListEmptyStateInputs& inputs) {
    using Content = PRListEmptyStateContent;
    if (!inputs.hasSources) {
        return {
            Content::Kind::noSources,      "No Sources",    "tray", "No sources configured — open Settings",
            Content::Action::openSettings, "Open Settings…"};
    }
    if (!inputs.hasRefreshed) return {Content::Kind::loading, "Loading pull requests…", {}, {}, {}, {}};
    // A query of blanks only trims to empty and counts as no query.
    const std::string query = text::trimmed(inputs.query);
    // Recent pull requests count only while they are shown. With nothing to match, the query is
    // not blamed: "fix" typed over empty lists after a load error gives `loadFailed`, not
    // `noMatches`.
    const bool hasSomethingToMatch =
        inputs.hasPullRequests || (inputs.showRecent && inputs.hasRecentPullRequests);
    if (!query.empty() && hasSomethingToMatch) {
        return {Content::Kind::noMatches, "No matches for “" + query + "”", "magnifyingglass", {}, {}, {}};
    }
    if (!inputs.hasPullRequests && inputs.hasLoadErrors) {
        return {
            Content::Kind::loadFailed, "Couldn't load pull requests", "exclamationmark.triangle", {}, {}, {}};
    }
    if (!inputs.hasPullRequests) {
        return {Content::Kind::noOpenPullRequests, "No open pull requests", "checkmark.circle", {}, {}, {}};
    }
    // Reached only with a blank query and open pull requests in the store, so hiding is the
    // explanation left.
    return {Content::Kind::allHidden,
            "All Pull Requests Hidden",
            "eye.slash",
            {},
            Content::Action::showHidden,
            "Show Hidden"};
}

bool showsListCount(std::size_t visibleCount, const PRListEmptyStateContent& emptyState) {
    using Kind = PRListEmptyStateContent::Kind;
    // A count above zero is shown whatever the kind; the kind only decides whether a 0 appears.
    return visibleCount > 0 || (emptyState.kind != Kind::loading && emptyState.kind != Kind::loadFailed);
}

}  // namespace tarnwell
