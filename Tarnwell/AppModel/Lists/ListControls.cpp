/*
 * Builds the sort menu's entries and decides when the add form may be submitted.
 */
#include "Tarnwell/AppModel/Lists/ListControls.h"

#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

std::vector<SortMenuEntry> sortMenuEntries(PRSortOrder current) {
    return {
        {"Last Updated", PRSortOrder::updated, current == PRSortOrder::updated},
        {"Date Created", PRSortOrder::created, current == PRSortOrder::created},
    };
}

bool canSubmitAdd(std::string_view text, bool isAdding) {
    // Text made up only of blanks trims to empty and is refused.
    return !isAdding && !text::trimmed(text).empty();
}

}  // namespace tarnwell
