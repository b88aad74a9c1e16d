#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Watch/WatchStoreState.h"

namespace tarnwell {

// Milliseconds since 1970, capped at 1e15; 0 for a date at or before 1970 or not finite. Sequence numbers
// restart above this after "watches.json" was lost, so they never repeat one handed out before.
std::int64_t epochMilliseconds(Date date);

// Moves a file that cannot be loaded aside, to its name plus ".corrupt-" and the whole seconds since 1970;
// when that name is taken, "-" and 8 random lowercase hexadecimal characters follow, so an earlier
// quarantined copy is never replaced. The new path, or nothing when the move failed (the file then stays
// and is read again at the next start).
std::optional<std::filesystem::path> quarantineCorruptFile(const std::filesystem::path& file, Date now);

struct LoadedWatchStore {
    WatchStoreState state;
    // The file was damaged and moved aside, so the fresh state must be written.
    bool needsSave = false;
};

// Reads "watches.json". A file that exists but cannot be read or decoded is quarantined; the state starts
// empty with `lastSeq` above both the damaged file's own readable "lastSeq" and the time in milliseconds.
// A missing file gives an empty state with `lastSeq` 0. `lastSeq` is raised to the highest stored event.
LoadedWatchStore loadWatchStore(const std::filesystem::path& file, Date now, const FileFaultHook& faults);

// Reads a JSON array of records; a file that exists but cannot be read or decoded is quarantined and the
// list starts empty. Nothing is written.
template <class Record>
std::vector<Record> loadRecordList(const std::filesystem::path& file, Date now, const FileFaultHook& faults);

}  // namespace tarnwell
