// The records of the stored files (settings.json, hidden.json, watches.json, added.json, finished.json),
// read as the file store reads them: a document that decodes as a record is written in the file style,
// that text decodes to an equal record, and writing that record again gives the same text. Every input is
// tried as each of the five records.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

constexpr DateStyle fileDates = DateStyle::secondsSince2001;

template <class Record>
void checkRecord(const JSONValue& document, std::string_view input, const char* name) {
    Record record;
    try {
        record = fromJSON<Record>(document, fileDates);
    } catch (const DecodingError&) {
        return;
    }
    std::string written;
    try {
        written = writeJSON(toJSON(record, fileDates), JSONStyle::file);
    } catch (const EncodingError& error) {
        FUZZ_CHECK(false, std::string(name) + " read from a file cannot be saved again (" + error.what() +
                              "): " + fuzz::quoted(input));
    }
    Record reread;
    try {
        reread = fromJSON<Record>(parseJSON(written), fileDates);
    } catch (const DecodingError& error) {
        FUZZ_CHECK(false, std::string(name) + " as written doesn't read back (" + error.what() + "): " +
                              fuzz::quoted(written));
    }
    FUZZ_CHECK(reread == record, std::string(name) + " changed through " + fuzz::quoted(written) + " from " +
                                     fuzz::quoted(input));
    const std::string again = writeJSON(toJSON(reread, fileDates), JSONStyle::file);
    FUZZ_CHECK(again == written, std::string(name) + " is written differently the second time: " +
                                     fuzz::quoted(written) + " then " + fuzz::quoted(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    JSONValue document;
    try {
        document = parseJSON(input);
    } catch (const DecodingError&) {
        return 0;
    }
    checkRecord<AppSettings>(document, input, "settings");
    checkRecord<std::set<PRKey>>(document, input, "hidden keys");
    checkRecord<WatchStoreState>(document, input, "watch store");
    checkRecord<std::vector<AddedPullRequest>>(document, input, "added pull requests");
    checkRecord<std::vector<FinishedPullRequest>>(document, input, "finished pull requests");
    return 0;
}
