// Reading and writing a document the size of a large watch store: 1,000 watches and 1,000 events.
#include <benchmark/benchmark.h>

#include <exception>
#include <optional>
#include <string>

#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace {

using tarnwell::JSONValue;

JSONValue makeWatch(int i) {
    JSONValue::Array seen;
    JSONValue::Object digests;
    for (int c = 0; c < 10; ++c) {
        const std::string id = "IC_kwDOA" + std::to_string(i * 100 + c);
        seen.emplace_back(id);
        digests.emplace(id, std::string(64, "0123456789abcdef"[c]));
    }
    JSONValue::Array commands;
    for (int c = 0; c < 2; ++c) {
        commands.push_back(JSONValue::object({
            {"id", "cmd-" + std::to_string(c)},
            {"label", "Dev server"},
            {"run", "npm run dev -- --port " + std::to_string(3000 + c)},
            {"workingDirectory", "/home/dev/src/project-" + std::to_string(i)},
            {"url", "http://localhost:" + std::to_string(3000 + c) + "/"},
        }));
    }
    return JSONValue::object({
        {"id", "watch-" + std::to_string(i)},
        {"key", JSONValue::object({{"forge", "github"},
                                   {"host", "github.com"},
                                   {"repository", "acme/widgets"},
                                   {"number", 1000 + i}})},
        {"nodeID", "PR_kwDOABCDEF" + std::to_string(i)},
        {"url", "https://github.com/acme/widgets/pull/" + std::to_string(1000 + i)},
        {"title",
         "Make the widget \xE2\x80\x9C"
         "faster\xE2\x80\x9D, part " +
             std::to_string(i)},
        {"createdAt", 736250400.125 + i},
        {"notes", "## Notes\n- check the CI\n- ask for review\n"},
        {"seenCommentIDs", JSONValue(std::move(seen))},
        {"commentDigests", JSONValue(std::move(digests))},
        {"state", "active"},
        {"commands", JSONValue(std::move(commands))},
        {"hasConflicts", false},
        {"checks",
         JSONValue::object({{"rollup", "SUCCESS"}, {"commit", "0123456789abcdef0123456789abcdef01234567"}})},
    });
}

JSONValue makeEvent(int i) {
    return JSONValue::object({
        {"sequence", i + 1},
        {"watchID", "watch-" + std::to_string(i)},
        {"type", "comment"},
        {"createdAt", 736250400.5 + i},
        {"deliveredAt", i % 2 == 0 ? JSONValue(736250401.0 + i) : JSONValue()},
        {"comment",
         JSONValue::object({
             {"id", "IC_kwDOA" + std::to_string(i)},
             {"author", "reviewer"},
             {"body", "Please rename `foo` to `bar` \xE2\x80\x94 see https://example.com/docs/style"},
             {"url", "https://github.com/acme/widgets/pull/1#issuecomment-" + std::to_string(i)},
             {"createdAt", 736250400.0 + i},
         })},
    });
}

const JSONValue& largeStore() {
    static const JSONValue store = [] {
        JSONValue::Array watches, events;
        for (int i = 0; i < 1000; ++i) {
            watches.push_back(makeWatch(i));
            events.push_back(makeEvent(i));
        }
        return JSONValue::object({{"watches", JSONValue(std::move(watches))},
                                  {"events", JSONValue(std::move(events))},
                                  {"nextSequence", 1001}});
    }();
    return store;
}

// A benchmark whose timed work went wrong measures nothing: it is reported as failed instead of timed.
// The written text must read back as the same document.
bool readsBackAsTheStore(benchmark::State& state, const std::string& text) {
    try {
        if (tarnwell::parseJSON(text) == largeStore()) return true;
        state.SkipWithError("the written text reads back as a different document");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    return false;
}

void writeInStyle(benchmark::State& state, tarnwell::JSONStyle style) {
    std::size_t bytes = 0;
    std::string text;
    for (auto _ : state) {
        text = tarnwell::writeJSON(largeStore(), style);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    if (!readsBackAsTheStore(state, text)) return;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void writeFileStyle(benchmark::State& state) {
    writeInStyle(state, tarnwell::JSONStyle::file);
}
BENCHMARK(writeFileStyle)->Unit(benchmark::kMillisecond);

void writeIPCLine(benchmark::State& state) {
    writeInStyle(state, tarnwell::JSONStyle::ipcLine);
}
BENCHMARK(writeIPCLine)->Unit(benchmark::kMillisecond);

void readWith(benchmark::State& state, JSONValue (*parse)(std::string_view)) {
    const std::string text = tarnwell::writeJSON(largeStore(), tarnwell::JSONStyle::file);
    JSONValue value;
    for (auto _ : state) {
        try {
            value = parse(text);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        benchmark::DoNotOptimize(value);
    }
    if (value != largeStore()) state.SkipWithError("the text read as a different document");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void read(benchmark::State& state) {
    readWith(state, [](std::string_view text) { return tarnwell::parseJSON(text); });
}
BENCHMARK(read)->Unit(benchmark::kMillisecond);

// The baseline: the thorough reader that `read` falls back on for text it is unsure of.
void readThoroughly(benchmark::State& state) {
    readWith(state, [](std::string_view text) { return tarnwell::detail::parseJSONThoroughly(text); });
}
BENCHMARK(readThoroughly)->Unit(benchmark::kMillisecond);

void hashAndCompare(benchmark::State& state) {
    const JSONValue copy =
        tarnwell::parseJSON(tarnwell::writeJSON(largeStore(), tarnwell::JSONStyle::ipcLine));
    const std::size_t expectedHash = std::hash<JSONValue>{}(largeStore());
    for (auto _ : state) {
        const std::size_t hash = std::hash<JSONValue>{}(copy);
        const bool equal = copy == largeStore();
        benchmark::DoNotOptimize(hash);
        benchmark::DoNotOptimize(equal);
        if (hash != expectedHash || !equal) {
            state.SkipWithError("equal documents hash or compare as different");
            break;
        }
    }
}
BENCHMARK(hashAndCompare)->Unit(benchmark::kMillisecond);

void iso8601RoundTrip(benchmark::State& state) {
    const tarnwell::Date date = tarnwell::Date::fromUnixSeconds(1714557600.125);
    for (auto _ : state) {
        const std::string text = tarnwell::iso8601String(date);
        const std::optional<tarnwell::Date> parsed = tarnwell::parseISO8601Date(text);
        benchmark::DoNotOptimize(parsed);
        if (parsed != date) {
            state.SkipWithError("the date does not read back from its text");
            break;
        }
    }
}
BENCHMARK(iso8601RoundTrip);

}  // namespace
