/*
 * Works out what the tray popup says about the last refresh and how tall its list is. Whether that
 * refresh failed is derived from the store separately and enters the wording as a flag, so the
 * wording itself needs no store.
 */
#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"

#include <set>

#include "Tarnwell/AppModel/Services/ModelListStore.h"

namespace tarnwell {

LastUpdatedContent lastUpdatedText(const std::optional<Date>& lastRefreshed, Date now,
                                   const DateTextLocale& locale, bool lastRefreshFailed) {
    if (!lastRefreshed) return {"Not updated yet", std::nullopt};
    if (lastRefreshFailed) {
        return {"Update failed", abbreviatedDateText(*lastRefreshed, TimeTextStyle::standard, locale)};
    }
    return {"Updated " + relativeDateText(*lastRefreshed, now, RelativeDateStyle::namedWide, locale),
            abbreviatedDateText(*lastRefreshed, TimeTextStyle::standard, locale)};
}

bool lastRefreshFailed(const ModelListStore& store) {
    if (!store.lastRefreshed()) return false;
    // Errors are kept per source id and per host; sources with one id are fetched once.
    std::set<std::string> sources;
    for (const Source& source : store.settings().sources) sources.insert(source.id());
    std::set<std::string> hosts;
    for (const AddedPullRequest& record : store.added()) hosts.insert(record.key.host);
    // With no keys at all, the checks below would hold trivially and report a failure although
    // there was nothing to fetch.
    if (sources.empty() && hosts.empty()) return false;
    const auto allFailed = [](const std::set<std::string>& keys,
                              const std::map<std::string, std::string>& errors) {
        for (const std::string& key : keys) {
            if (!errors.contains(key)) return false;
        }
        return true;
    };
    // One key without an error makes this false. An empty side passes: two failing sources and no
    // added hosts give true.
    return allFailed(sources, store.sourceErrors()) && allFailed(hosts, store.addedErrors());
}

PopoverLayout popoverLayout(const PopoverHeights& heights) {
    // Only the height of what is currently displayed counts; the other measurement is ignored.
    const double content = heights.isEmpty ? heights.emptyStateHeight : heights.rowsHeight;
    return PopoverLayout(heights.isEmpty, content, heights.topHeight + heights.bottomHeight,
                         heights.screenHeight);
}

}  // namespace tarnwell
