/*
 * Builds watch records from a pull request number, derives events from those watches, and saves a
 * complete state to the JSON file under a given data home.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Watch/WatchStoreState.h"

// Watches and events written into a stopped host's store before it starts, on pull requests of the local
// forge double.
namespace tarnwell::e2e {

inline PRKey localKey(std::int64_t number) {
    return PRKey(Forge::github, "localhost", "acme/widgets", number);
}

// Number 7 gives node id "PR_7" and title "Pull request 7"; two watches on one number differ only
// in the id and state passed in.
inline Watch seededWatch(std::string id, std::int64_t number, WatchState state = WatchState::active) {
    Watch watch;
    watch.id = std::move(id);
    watch.key = localKey(number);
    watch.nodeID = "PR_" + std::to_string(number);
    // Derived from the key, so the key must be set first.
    watch.url = watch.key.webURL();
    watch.title = "Pull request " + std::to_string(number);
    watch.createdAt = Date{700'000'000};
    watch.state = state;
    return watch;
}

// Identity is copied from the watch, so event and watch agree on id, key and URL; the caller picks
// seq.
inline WatchEvent seededEvent(std::int64_t seq, const Watch& watch, std::optional<Date> deliveredAt = std::nullopt,
                              WatchEventKind kind = WatchEventKind::Conflicts{}) {
    WatchEvent event;
    event.seq = seq;
    event.watchID = watch.id;
    event.key = watch.key;
    event.url = watch.url;
    event.kind = std::move(kind);
    event.at = Date{700'000'000};
    event.deliveredAt = deliveredAt;
    return event;
}

// A dataHome of "/tmp/x" gives "/tmp/x/Tarnwell/watches/watches.json".
inline JSONFileStore<WatchStoreState> watchStore(const std::string& dataHome) {
    return JSONFileStore<WatchStoreState>(std::filesystem::path(dataHome) / "Tarnwell" / "watches" / "watches.json");
}

inline void seed(const std::string& dataHome, const WatchStoreState& state) {
    watchStore(dataHome).save(state);
}

}  // namespace tarnwell::e2e
