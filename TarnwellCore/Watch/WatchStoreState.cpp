/*
 * Converts the watch state to and from JSON under matching keys, so a key changed on one side must
 * change on the other. A required field that cannot be read fails the whole decode, and
 * loadWatchStore then quarantines the file.
 */
#include "TarnwellCore/Watch/WatchStoreState.h"

namespace tarnwell {

JSONValue toJSON(const WatchStoreState& state, DateStyle style) {
    JSONObjectWriter w(style);
    w.set("watches", state.watches);
    w.set("events", state.events);
    w.set("lastSeq", state.lastSeq);
    w.set("unseededWatchIDs", state.unseededWatchIDs);
    return w.build();
}

template <>
WatchStoreState fromJSON<WatchStoreState>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return WatchStoreState{
        .watches = r.required<std::vector<Watch>>("watches"),
        .events = r.required<std::vector<WatchEvent>>("events"),
        .lastSeq = r.required<std::int64_t>("lastSeq"),
        .unseededWatchIDs = r.value<std::set<std::string>>("unseededWatchIDs", {}),
    };
}

}  // namespace tarnwell
