/*
 * Reads the saved files into memory and treats a damaged one as empty. Both loaders fetch the raw
 * bytes, try to decode them, and move the file aside when it exists but does not decode. For the
 * watch state the same bytes are searched once more for a usable sequence number before the fresh
 * state is returned.
 */
#include "TarnwellCore/Watch/WatchStoreLoading.h"

#include <cmath>
#include <string>

#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Support/CorruptFileQuarantine.h"
#include "TarnwellCore/Support/FileError.h"

namespace tarnwell {
namespace {

// The raw bytes, or nothing when no file exists; a file that exists but cannot be read gives an empty
// optional inside, so the caller still quarantines it.
struct RawFile {
    bool exists = false;
    std::optional<std::string> bytes;
};

RawFile readRaw(const std::filesystem::path& file, const FileFaultHook& faults) {
    try {
        auto bytes = readWholeFile(file, faults);
        if (!bytes) return {};
        return RawFile{true, std::move(bytes)};
    } catch (const std::exception&) {
        return RawFile{true, std::nullopt};
    }
}

template <class T>
std::optional<T> decodeBytes(const std::optional<std::string>& bytes) {
    // A zero-length file takes the same path as undecodable bytes, so the loaders quarantine it.
    if (!bytes || bytes->empty()) return std::nullopt;
    try {
        return fromJSON<T>(parseJSON(*bytes), DateStyle::secondsSince2001);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What a damaged "watches.json" still tells about the numbers it handed out.
std::int64_t sequenceFloor(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return 0;
    try {
        const auto document = parseJSON(*bytes);
        // Reads this one field alone, so a file whose events no longer decode can still yield its
        // number.
        return JSONObjectReader(document, DateStyle::secondsSince2001).required<std::int64_t>("lastSeq");
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::int64_t epochMilliseconds(Date date) {
    const double milliseconds = date.unixSeconds() * 1000;
    if (!std::isfinite(milliseconds) || milliseconds <= 0) return 0;
    // The cap comes before the cast because converting a double beyond the int64 range is
    // undefined. 1.2345 seconds give 1234.5, cut to 1234.
    return static_cast<std::int64_t>(std::trunc(std::min(milliseconds, 1e15)));
}

std::optional<std::filesystem::path> quarantineCorruptFile(const std::filesystem::path& file, Date now) {
    try {
        return moveCorruptFileAside(file, now);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

LoadedWatchStore loadWatchStore(const std::filesystem::path& file, Date now, const FileFaultHook& faults) {
    LoadedWatchStore loaded;
    const RawFile raw = readRaw(file, faults);
    if (auto state = decodeBytes<WatchStoreState>(raw.bytes)) {
        loaded.state = std::move(*state);
    } else if (raw.exists) {
        // The larger value wins: a salvaged 5000 loses to a clock at 1700000000000, but stays in
        // force if the clock reads 1970.
        loaded.state.lastSeq = std::max(sequenceFloor(raw.bytes), epochMilliseconds(now));
        quarantineCorruptFile(file, now);
        loaded.needsSave = true;
    }
    // Events can only have been numbered from `lastSeq`, so a smaller stored value must not hand one out
    // twice.
    for (const auto& event : loaded.state.events) {
        // A stored 7 with events 8 and 9 becomes 9.
        loaded.state.lastSeq = std::max(loaded.state.lastSeq, event.seq);
    }
    return loaded;
}

template <class Record>
std::vector<Record> loadRecordList(const std::filesystem::path& file, Date now, const FileFaultHook& faults) {
    const RawFile raw = readRaw(file, faults);
    // A file holding [] decodes to an empty list and returns here, so it does not count as
    // damaged.
    if (auto records = decodeBytes<std::vector<Record>>(raw.bytes)) return std::move(*records);
    if (raw.exists) quarantineCorruptFile(file, now);
    return {};
}

// The template body is visible only in this .cpp, so a further record type needs its own
// instantiation here to link.
template std::vector<AddedPullRequest> loadRecordList<AddedPullRequest>(const std::filesystem::path&, Date,
                                                                        const FileFaultHook&);
template std::vector<FinishedPullRequest> loadRecordList<FinishedPullRequest>(const std::filesystem::path&,
                                                                              Date, const FileFaultHook&);

}  // namespace tarnwell
