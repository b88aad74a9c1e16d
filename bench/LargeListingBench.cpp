// Large forge answers: 10,000 pull requests, first as one search reply decoded on its own, then as the
// listings of ten sources going through the real GitHub client and list store refresh. Reports CPU time and
// the peak of the heap above where it started (every operator new of the program is counted). Baselines in
// the same run: a SAX pass over the same bytes that builds nothing (the floor of the thorough reader), the
// thorough reader building the tree, and the whole-tree decode the client used before it streamed the node
// list. Tokenizing is a small share of building the tree (allocation is most of it), which is why a SIMD
// tokenizer would gain little here.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "TarnwellCore/Forge/CommandRunner.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/GitHubGraphQL.h"
#include "TarnwellCore/Forge/GitHubMapping.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "bench/support/GitHubSearchReply.h"

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void counted(void* pointer) {
    const auto now = liveBytes += static_cast<std::int64_t>(::malloc_usable_size(pointer));
    auto peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (!pointer) throw std::bad_alloc();
    counted(pointer);
    return pointer;
}
void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    liveBytes -= static_cast<std::int64_t>(::malloc_usable_size(pointer));
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

using namespace tarnwell;

constexpr int total = 10000;
constexpr int sources = 10;
constexpr double MB = 1024.0 * 1024.0;

std::int64_t referenceTime() {
    static const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    return now;
}

const std::string& oneReply() {
    static const std::string text = bench::searchReply("acme", total, referenceTime());
    return text;
}

// Starts the peak at what is live now; returns the peak reached since, above that.
struct PeakMeter {
    std::int64_t start = liveBytes.load();
    PeakMeter() { peakBytes = start; }
    double peak() const { return static_cast<double>(peakBytes.load() - start); }
};

struct NullSAX : nlohmann::json_sax<nlohmann::json> {
    std::size_t values = 0;
    bool null() override { return ++values, true; }
    bool boolean(bool) override { return ++values, true; }
    bool number_integer(number_integer_t) override { return ++values, true; }
    bool number_unsigned(number_unsigned_t) override { return ++values, true; }
    bool number_float(number_float_t, const string_t&) override { return ++values, true; }
    bool string(string_t&) override { return ++values, true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

void BM_Baseline_SAXPassOverReply(benchmark::State& state) {
    const std::string& text = oneReply();
    for (auto _ : state) {
        NullSAX sax;
        if (!nlohmann::json::sax_parse(text, &sax) || sax.values == 0) state.SkipWithError("not parsed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["reply_MB"] = static_cast<double>(text.size()) / MB;
}
BENCHMARK(BM_Baseline_SAXPassOverReply)->Unit(benchmark::kMillisecond);

// The document tree alone, the step that holds the most memory at once.
void BM_ParseReplyTree(benchmark::State& state) {
    const std::string& text = oneReply();
    double peak = 0;
    for (auto _ : state) {
        PeakMeter meter;
        JSONValue tree = parseJSON(text);
        peak = meter.peak();
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MB"] = peak / MB;
    state.counters["tree_per_text_byte"] = peak / static_cast<double>(text.size());
}
BENCHMARK(BM_ParseReplyTree)->Unit(benchmark::kMillisecond);

// The same tree from the thorough reader, which the quick one falls back on for text it is unsure of.
void BM_Baseline_ParseReplyTreeThoroughly(benchmark::State& state) {
    const std::string& text = oneReply();
    for (auto _ : state) {
        JSONValue tree = detail::parseJSONThoroughly(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Baseline_ParseReplyTreeThoroughly)->Unit(benchmark::kMillisecond);

// What the client did with one reply before: decode it whole, then map every node onto a pull request.
void BM_DecodeReplyToPullRequests(benchmark::State& state) {
    const std::string& text = oneReply();
    double peak = 0;
    for (auto _ : state) {
        PeakMeter meter;
        auto response = github::decodeResponse<github::SearchData>(text);
        std::vector<PullRequest> pullRequests;
        for (const auto& node : response.data->nodes) pullRequests.push_back(github::makePullRequest(*node, "github.com"));
        peak = meter.peak();
        if (pullRequests.size() != total) state.SkipWithError("wrong number of pull requests");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MB"] = peak / MB;
}
BENCHMARK(BM_DecodeReplyToPullRequests)->Unit(benchmark::kMillisecond);

// The same reply as the client reads it now: each node decoded and mapped as soon as it is read, so no
// tree of the whole reply exists.
void BM_StreamReplyToPullRequests(benchmark::State& state) {
    const std::string& text = oneReply();
    static constexpr std::string_view path[] = {"data", "search", "nodes"};
    double peak = 0;
    for (auto _ : state) {
        PeakMeter meter;
        std::deque<PullRequest> pullRequests;
        const auto response = github::decodeStreamingResponse<github::SearchData>(
            text, path, [&](JSONValue&& node) { return github::mapSearchHit(node, "github.com", pullRequests); });
        peak = meter.peak();
        if (!response || pullRequests.size() != total) state.SkipWithError("wrong number of pull requests");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MB"] = peak / MB;
}
BENCHMARK(BM_StreamReplyToPullRequests)->Unit(benchmark::kMillisecond);

// `gh` answering every search of a source with its canned page.
class CannedGH : public CommandRunner {
  public:
    CommandResult run(const std::filesystem::path&, const std::vector<std::string>& arguments,
                      const std::optional<std::string>&, std::stop_token) override {
        for (const auto& argument : arguments) {
            const auto at = argument.find("org:");
            if (argument.rfind("q=", 0) != 0 || at == std::string::npos) continue;
            const std::string owner = argument.substr(at + 4, argument.find(' ', at) - at - 4);
            return CommandResult{0, bench::searchReply(owner, total / sources, referenceTime()), {}, {}};
        }
        return CommandResult{0, R"({"data":{"viewer":{"login":"me"}}})", {}, {}};
    }
};

double threadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A whole refresh of ten sources of 1,000 pull requests each: the fetches (run, decode, map) on worker
// threads, then the apply step on the main thread. Time is the process's CPU time; the main thread's share
// is reported beside it.
void BM_RefreshTenThousand(benchmark::State& state) {
    const auto directory = std::filesystem::temp_directory_path() / ("tw-large-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    AppSettings settings;
    for (int i = 0; i < sources; ++i) settings.sources.emplace_back(Forge::github, "github.com", "acme-" + std::to_string(i));
    auto executor = std::make_shared<ManualMainExecutor>();
    auto client = std::make_shared<GitHubClient>("/usr/bin/gh", std::make_shared<CannedGH>());
    // Each refresh uses a fresh store, so every one installs new lists as the first refresh of the app does.
    double peak = 0, mainCPU = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = PRListStore::make(settings, {{Forge::github, client}},
                                       PRListStore::HiddenStore(directory / "hidden.json"),
                                       SystemClock::shared(), executor);
        PeakMeter meter;
        state.ResumeTiming();
        const double start = threadCPU();
        bool done = false;
        store->refresh([&] { done = true; });
        if (!executor->runUntil([&] { return done; }) || store->pullRequests().size() != total ||
            !store->sourceErrors().empty()) {
            state.SkipWithError("the refresh did not list every pull request");
            break;
        }
        mainCPU += threadCPU() - start;
        state.PauseTiming();
        peak = meter.peak();
        store.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(directory);
    state.counters["peak_MB"] = peak / MB;
    state.counters["main_thread_CPU_ms"] =
        benchmark::Counter(mainCPU * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshTenThousand)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
