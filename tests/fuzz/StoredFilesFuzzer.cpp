// Files read from disk at start-up, with the input as a file's content. The first byte chooses the file;
// its bit 0x40 puts an earlier quarantined copy in the way, bit 0x80 makes reading fail with EIO.
// - 0 watches.json (loadWatchStore), 1 added.json and 2 finished.json (loadRecordList): loading never
//   throws. Content that decodes (read as the stores read it) gives exactly that record, the file stays as
//   it is and no save is asked for; lastSeq is at least every stored event's number. Any other file is moved
//   aside whole, to "<name>.corrupt-<seconds>" (with "-" and 8 hex digits when that is taken, never over the
//   earlier copy), and the state starts empty; a damaged watches.json starts numbering above both its own
//   readable lastSeq and the time in milliseconds, and asks for a save. What was loaded is saved and reads
//   back equal.
// - 3 settings.json through its file store: load never throws, loadThrowing throws only DecodingError or
//   FileError, and a loaded value saves and loads back equal.
// - 4 /proc/<pid>/cmdline and 5 /proc/<pid>/stat, as the helper reads its ancestors: the argument list is
//   the NUL-separated strings (a last one unterminated or not), each decoded with U+FFFD; the parent is the
//   second field after the last ")", a whole decimal number.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Support/FileError.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Watch/WatchStoreLoading.h"
#include "TarnwellMCP/Startup/ProcessArguments.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/support/TemporaryDirectory.h"

using namespace tarnwell;
namespace fs = std::filesystem;

namespace {

const Date now = Date::fromUnixSeconds(1714557600.25);
constexpr std::string_view earlierCopy = "an earlier quarantined copy";

const fs::path& folder() {
    static const tarnwell::testing::TemporaryDirectory directory("files-fuzz",
                                                                 tarnwell::testing::memoryBackedFolder());
    return directory.path();
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The folder's entries other than `file`.
std::vector<fs::path> others(const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder())) {
        if (item.path() != file) found.push_back(item.path());
    }
    return found;
}

template <class T>
std::optional<T> decoded(std::string_view content, bool readFails) {
    if (readFails || content.empty()) return std::nullopt;
    try {
        return fromJSON<T>(parseJSON(content), DateStyle::secondsSince2001);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// After a load: the file is where it was, or moved aside whole next to an untouched earlier copy.
void checkQuarantine(const fs::path& file, std::string_view content, bool keep, bool earlier,
                     const std::string& what) {
    const std::string quarantined = file.filename().string() + ".corrupt-" +
                                    std::to_string(static_cast<std::int64_t>(std::floor(now.unixSeconds())));
    const auto rest = others(file);
    if (keep) {
        FUZZ_CHECK(fs::exists(file) && readFile(file) == content, "a sound file was changed, " + what);
        FUZZ_CHECK(rest.size() == (earlier ? 1u : 0u), "a sound file was copied aside, " + what);
        return;
    }
    FUZZ_CHECK(!fs::exists(fs::symlink_status(file)), "a damaged file was left in place, " + what);
    FUZZ_CHECK(rest.size() == (earlier ? 2u : 1u), std::to_string(rest.size()) + " files beside it, " + what);
    bool moved = false;
    for (const auto& path : rest) {
        const std::string name = path.filename().string();
        if (earlier && name == quarantined) {
            FUZZ_CHECK(readFile(path) == earlierCopy, "the earlier copy was replaced, " + what);
            continue;
        }
        const bool named =
            name == quarantined ||
            (name.size() == quarantined.size() + 9 && name.starts_with(quarantined + "-") &&
             name.find_first_not_of("0123456789abcdef", quarantined.size() + 1) == std::string::npos);
        FUZZ_CHECK(named, "moved aside as " + fuzz::quoted(name) + ", " + what);
        FUZZ_CHECK(readFile(path) == content, "the copy aside differs, " + what);
        moved = true;
    }
    FUZZ_CHECK(moved, "the damaged file went nowhere, " + what);
}

template <class T>
void checkSavesBack(const T& value, const std::string& what) {
    const fs::path path = folder() / "saved.json";
    JSONFileStore<T> store(path);
    try {
        store.save(value);
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, std::string("what was loaded can't be saved: ") + error.what() + ", " + what);
    }
    FUZZ_CHECK(store.load() == value, "what was loaded doesn't load back after a save, " + what);
    fs::remove(path);
}

FileFaultHook faults(bool readFails) {
    return [readFails](FileStep step) { return readFails && step == FileStep::read ? EIO : 0; };
}

void checkWatchStore(std::string_view content, bool readFails, bool earlier, const std::string& what) {
    const fs::path file = folder() / "watches.json";
    const auto expected = decoded<WatchStoreState>(content, readFails);
    const LoadedWatchStore loaded = loadWatchStore(file, now, faults(readFails));
    for (const auto& event : loaded.state.events) {
        FUZZ_CHECK(loaded.state.lastSeq >= event.seq, "an event above lastSeq, " + what);
    }
    if (expected) {
        WatchStoreState state = *expected;
        for (const auto& event : state.events) state.lastSeq = std::max(state.lastSeq, event.seq);
        FUZZ_CHECK(loaded.state == state && !loaded.needsSave, "a sound store loaded differently, " + what);
    } else {
        FUZZ_CHECK(loaded.needsSave && loaded.state.watches.empty() && loaded.state.events.empty() &&
                       loaded.state.unseededWatchIDs.empty(),
                   "a damaged store didn't start empty, " + what);
        FUZZ_CHECK(loaded.state.lastSeq >= epochMilliseconds(now),
                   "numbering restarts below the time, " + what);
    }
    checkQuarantine(file, content, expected.has_value(), earlier, what);
    checkSavesBack(loaded.state, what);
}

template <class Record>
void checkRecordList(const char* name, std::string_view content, bool readFails, bool earlier,
                     const std::string& what) {
    const fs::path file = folder() / name;
    const auto expected = decoded<std::vector<Record>>(content, readFails);
    const auto loaded = loadRecordList<Record>(file, now, faults(readFails));
    FUZZ_CHECK(loaded == expected.value_or(std::vector<Record>{}), "the records loaded differ, " + what);
    checkQuarantine(file, content, expected.has_value(), earlier, what);
    checkSavesBack(loaded, what);
}

void checkSettings(std::string_view content, bool readFails, const std::string& what) {
    JSONFileStore<AppSettings> store(folder() / "settings.json", faults(readFails));
    const auto loaded = store.load();
    try {
        FUZZ_CHECK(store.loadThrowing() == loaded, "the two loads differ, " + what);
    } catch (const DecodingError&) {
        FUZZ_CHECK(!loaded, "load read what loadThrowing refuses, " + what);
    } catch (const FileError&) {
        FUZZ_CHECK(!loaded && readFails, "a readable file failed as unreadable, " + what);
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, std::string("loading threw ") + error.what() + ", " + what);
    }
    FUZZ_CHECK(loaded == decoded<AppSettings>(content, readFails), "the settings loaded differ, " + what);
    if (loaded) checkSavesBack(*loaded, what);
}

void checkCommandLine(std::string_view content) {
    const auto parsed = mcp::ProcessArguments::parse(content);
    if (content.empty()) {
        FUZZ_CHECK(!parsed, "empty contents gave arguments");
        return;
    }
    std::vector<std::string> expected;
    std::string_view rest = content;
    if (rest.ends_with('\0')) rest.remove_suffix(1);
    for (;;) {
        const std::size_t end = rest.find('\0');
        expected.push_back(text::decodeUTF8Lossy(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    FUZZ_CHECK(parsed && *parsed == expected, "the arguments of " + fuzz::quoted(content) + " differ");
}

void checkStat(std::string_view content) {
    std::optional<pid_t> expected;
    const std::size_t close = content.rfind(')');
    if (close != std::string_view::npos) {
        std::vector<std::string_view> fields;
        std::string_view rest = content.substr(close + 1);
        constexpr std::string_view space = " \t\n\v\f\r";
        while (fields.size() < 2) {
            const std::size_t start = rest.find_first_not_of(space);
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const std::size_t end = std::min(rest.find_first_of(space), rest.size());
            fields.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        if (fields.size() == 2) {
            std::string_view digits = fields[1];
            const bool negative = digits.starts_with('-');
            if (negative) digits.remove_prefix(1);
            if (!digits.empty() && digits.size() <= 12 &&
                digits.find_first_not_of("0123456789") == std::string_view::npos) {
                const long long value = (negative ? -1 : 1) * std::stoll(std::string(digits));
                if (value >= INT32_MIN && value <= INT32_MAX) expected = static_cast<pid_t>(value);
            }
        }
    }
    FUZZ_CHECK(mcp::ProcessArguments::parseParentProcessID(content) == expected,
               "the parent of " + fuzz::quoted(content) + " is read wrongly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char choice = data[0];
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool readFails = (choice & 0x80) != 0;
    const bool earlier = (choice & 0x40) != 0;
    const std::string what = "file " + std::to_string(choice & 7) + (readFails ? " unreadable" : "") +
                             ", content " + fuzz::quoted(content);
    const char* names[] = {"watches.json", "added.json", "finished.json", "settings.json"};
    const unsigned kind = choice & 7;
    if (kind <= 3) {
        const fs::path file = folder() / names[kind];
        writeFile(file, content);
        if (earlier && kind <= 2) {
            writeFile(folder() / (std::string(names[kind]) + ".corrupt-" +
                                  std::to_string(static_cast<std::int64_t>(std::floor(now.unixSeconds())))),
                      earlierCopy);
        }
    }
    switch (kind) {
        case 0:
            checkWatchStore(content, readFails, earlier, what);
            break;
        case 1:
            checkRecordList<AddedPullRequest>("added.json", content, readFails, earlier, what);
            break;
        case 2:
            checkRecordList<FinishedPullRequest>("finished.json", content, readFails, earlier, what);
            break;
        case 3:
            checkSettings(content, readFails, what);
            break;
        case 4:
            checkCommandLine(content);
            break;
        default:
            checkStat(content);
            break;
    }
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(folder())) fs::remove(item.path(), ignored);
    return 0;
}
