#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"

namespace tarnwell {

LastUpdatedContent lastUpdatedText(const std::optional<Date>& lastRefreshed, Date now,
                                   const DateTextLocale& locale) {
    if (!lastRefreshed) return {"Not updated yet", std::nullopt};
    return {"Updated " + relativeDateText(*lastRefreshed, now, RelativeDateStyle::namedWide, locale),
            abbreviatedDateText(*lastRefreshed, TimeTextStyle::standard, locale)};
}

PopoverLayout popoverLayout(const PopoverHeights& heights) {
    const double content = heights.isEmpty ? heights.emptyStateHeight : heights.rowsHeight;
    return PopoverLayout(heights.isEmpty, content, heights.topHeight + heights.bottomHeight,
                         heights.screenHeight);
}

}  // namespace tarnwell
