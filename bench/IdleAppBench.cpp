// The tray app at rest: the real app (tray popup, main window with its list, model, list store, GitHub client,
// watch service and socket server) over a stand-in `gh` that lists the same pull requests on every call.
// Reports the resident memory after the first refresh and after the measured ones, and the main thread's CPU
// time per refresh of an unchanged list. The same app with three sources and no pull requests is the
// baseline: what the app costs before it shows any row. The app at rest has never opened its tray popup; a
// third case opens it once, so that both lists hold their rows.
//
// Each case runs in a child process of its own, so the memory figures of one case never hold the other's.
// This program is also the stand-in `gh`: run as `gh api graphql …` it prints the listing described by the
// file next to it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "bench/support/AppUnderTest.h"
#include "tests/support/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

using namespace tarnwell::bench;

// --- One case, in a child process ---

struct Figures {
    bool succeeded = false;
    double rssAfterFirst = 0;  // bytes
    double rssAfterLast = 0;
    double peak = 0;
    double heapAfterFirst = 0;  // bytes the program holds from malloc, in every arena
    double heapAfterLast = 0;
    double cpuMean = 0;  // seconds per refresh
    double cpuMedian = 0;
    char failure[200] = {};
};

// What the program holds from malloc: the resident figure less the heap's free space that is not given back.
double heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Where the resident memory lies, mapping by mapping, for whoever looks for its holders: written to the file
// named by IDLE_APP_SMAPS plus `suffix`, after the first refresh and after the last, with malloc's own account
// of its arenas beside it.
void saveMappings(const char* suffix) {
    const char* smaps = std::getenv("IDLE_APP_SMAPS");
    if (!smaps) return;
    std::ofstream(std::string(smaps) + suffix) << std::ifstream("/proc/self/smaps").rdbuf();
    if (FILE* arenas = std::fopen((std::string(smaps) + suffix + ".malloc").c_str(), "w")) {
        ::malloc_info(0, arenas);
        std::fclose(arenas);
    }
}

Figures runCase(int pullRequests, int refreshes, bool popupOpened, const fs::path& directory) {
    Figures figures;
    auto fail = [&](const std::string& why) {
        std::snprintf(figures.failure, sizeof figures.failure, "%s", why.c_str());
        return figures;
    };
    AppUnderTest underTest(directory, pullRequests, "bench_IdleAppBench");
    underTest.launch();
    auto& app = underTest.app();
    if (!underTest.awaitListing(std::chrono::minutes(1))) return fail("the first refresh did not list every pull request");
    if (popupOpened) {
        // Opened once and closed again: its rows stay, and follow every refresh from then on.
        app.togglePopup();
        drainPosted();
        bool everyRow = true;
        for (const auto& pr : underTest.list()->pullRequests()) everyRow = everyRow && app.popup().list()->rowOf(pr.key).has_value();
        app.togglePopup();
        drainPosted();
        if (!everyRow) return fail("the opened popup does not show every pull request");
    }
    figures.rssAfterFirst = residentBytes();
    figures.heapAfterFirst = heapInUse();
    saveMappings(".first");

    RefreshCosts costs;
    if (const auto failure = underTest.measureRefreshes(refreshes, std::chrono::minutes(1), costs)) return fail(*failure);
    figures.rssAfterLast = residentBytes();
    figures.heapAfterLast = heapInUse();
    saveMappings(".last");
    figures.peak = peakBytes();
    figures.cpuMean = costs.mean;
    figures.cpuMedian = costs.median;
    figures.succeeded = true;
    return figures;
}

void BM_IdleApp(benchmark::State& state) {
    const int pullRequests = static_cast<int>(state.range(0));
    const int refreshes = static_cast<int>(state.range(1));
    const bool popupOpened = state.range(2) != 0;
    for (auto _ : state) {
        const tarnwell::testing::TemporaryDirectory directory("idle");
        const auto figures = runInChild<Figures>(
            [&] { return runCase(pullRequests, refreshes, popupOpened, directory.path()); });
        if (!figures || !figures->succeeded) {
            state.SkipWithError(figures ? figures->failure : "the case's process ended early");
            return;
        }
        state.SetIterationTime(figures->cpuMean);
        constexpr double MB = 1024.0 * 1024.0;
        state.counters["RSS_after_1_MB"] = figures->rssAfterFirst / MB;
        state.counters["RSS_after_last_MB"] = figures->rssAfterLast / MB;
        state.counters["peak_MB"] = figures->peak / MB;
        state.counters["heap_after_1_MB"] = figures->heapAfterFirst / MB;
        state.counters["heap_after_last_MB"] = figures->heapAfterLast / MB;
        state.counters["growth_per_refresh_KB"] =
            refreshes > 0 ? (figures->rssAfterLast - figures->rssAfterFirst) / 1024.0 / refreshes : 0;
        state.counters["main_CPU_per_refresh_ms"] = figures->cpuMean * 1e3;
        state.counters["main_CPU_median_ms"] = figures->cpuMedian * 1e3;
    }
}
// Arguments: pull requests over three sources, refreshes measured, whether the tray popup was opened once
// (its rows are built when it first shows). The first line is the baseline.
BENCHMARK(BM_IdleApp)
    ->ArgNames({"prs", "refreshes", "popup"})
    ->Args({0, 100, 0})
    ->Args({200, 100, 0})
    ->Args({200, 100, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// `--one-case PRS REFRESHES [POPUP]` runs one case in this process and prints its figures: the form to run under a
// profiler or a heap tracker, which follow one process more easily than the forked cases.
int runOneCase(int pullRequests, int refreshes, bool popupOpened) {
    Figures figures;
    {
        const tarnwell::testing::TemporaryDirectory directory("idle");
        figures = runCase(pullRequests, refreshes, popupOpened, directory.path());
    }
    if (!figures.succeeded) {
        std::cerr << figures.failure << '\n';
        return 1;
    }
    constexpr double MB = 1024.0 * 1024.0;
    std::cout << "RSS after first refresh " << figures.rssAfterFirst / MB << " MB, after the last "
              << figures.rssAfterLast / MB << " MB; heap in use " << figures.heapAfterFirst / MB << " MB, then "
              << figures.heapAfterLast / MB << " MB; main-thread CPU per refresh " << figures.cpuMean * 1e3
              << " ms (median " << figures.cpuMedian * 1e3 << " ms)" << std::endl;
    ::_exit(0);
}

int main(int argc, char** argv) {
    if (const auto status = actAsGHIfAsked(argc, argv)) return *status;
    if (argc >= 4 && std::string(argv[1]) == "--one-case")
        return runOneCase(std::stoi(argv[2]), std::stoi(argv[3]), argc > 4 && std::stoi(argv[4]) != 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
