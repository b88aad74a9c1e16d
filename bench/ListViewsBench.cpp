// The two pull-request lists under load: the real app (main window with its list, tray popup, model, list
// store, GitHub client) offscreen over a stand-in `gh` that lists N pull requests, the same ones on every
// call. For 200, 1,000 and 10,000 pull requests, with the tray popup shown or closed (never opened), it
// reports the main thread's CPU time from launch to the first listing drawn, the main thread's CPU time per
// refresh that changes nothing, and the resident memory after the first listing and after the refreshes.
//
// Each case runs in a child process of its own. This program is also the stand-in `gh`: run as
// `gh api graphql …` it prints the listing described by the file next to it. It uses only the app's outer
// interface (launch, the popup's toggle, the model's store), so the same file measures any build of the app.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/support/AppUnderTest.h"
#include "tests/support/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

using namespace tarnwell::bench;

struct Figures {
    bool succeeded = false;
    double firstListingCPU = 0;  // seconds
    double refreshCPUMean = 0;
    double refreshCPUMedian = 0;
    double refreshCPUMax = 0;
    double rssAfterFirst = 0;  // bytes
    double rssAfterLast = 0;
    double peak = 0;
    char failure[200] = {};
};

Figures runCase(int pullRequests, int refreshes, bool popupShown, const fs::path& directory) {
    Figures figures;
    auto fail = [&](const std::string& why) {
        std::snprintf(figures.failure, sizeof figures.failure, "%s", why.c_str());
        return figures;
    };
    AppUnderTest underTest(directory, pullRequests, "bench_ListViewsBench");
    const double start = mainThreadCPU();
    underTest.launch();
    // Shown before the pull requests arrive: the popup lists them as they come.
    if (popupShown) underTest.app().togglePopup();
    if (!underTest.awaitListing(std::chrono::minutes(5))) return fail("the first refresh did not list every pull request");
    figures.firstListingCPU = mainThreadCPU() - start;
    figures.rssAfterFirst = residentBytes();

    RefreshCosts costs;
    if (const auto failure = underTest.measureRefreshes(refreshes, std::chrono::minutes(5), costs)) return fail(*failure);
    figures.rssAfterLast = residentBytes();
    figures.peak = peakBytes();
    figures.refreshCPUMean = costs.mean;
    figures.refreshCPUMedian = costs.median;
    figures.refreshCPUMax = costs.max;
    figures.succeeded = true;
    return figures;
}

void BM_ListViews(benchmark::State& state) {
    const int pullRequests = static_cast<int>(state.range(0));
    const int refreshes = static_cast<int>(state.range(1));
    const bool popupShown = state.range(2) != 0;
    for (auto _ : state) {
        const tarnwell::testing::TemporaryDirectory directory("lists");
        const auto figures = runInChild<Figures>(
            [&] { return runCase(pullRequests, refreshes, popupShown, directory.path()); });
        if (!figures || !figures->succeeded) {
            state.SkipWithError(figures ? figures->failure : "the case's process ended early");
            return;
        }
        state.SetIterationTime(figures->refreshCPUMean);
        constexpr double MB = 1024.0 * 1024.0;
        state.counters["first_listing_CPU_ms"] = figures->firstListingCPU * 1e3;
        state.counters["refresh_CPU_mean_ms"] = figures->refreshCPUMean * 1e3;
        state.counters["refresh_CPU_median_ms"] = figures->refreshCPUMedian * 1e3;
        state.counters["refresh_CPU_max_ms"] = figures->refreshCPUMax * 1e3;
        state.counters["RSS_after_first_MB"] = figures->rssAfterFirst / MB;
        state.counters["RSS_after_last_MB"] = figures->rssAfterLast / MB;
        state.counters["peak_MB"] = figures->peak / MB;
    }
}
// Arguments: pull requests over three sources, refreshes measured, whether the tray popup shows.
BENCHMARK(BM_ListViews)
    ->ArgNames({"prs", "refreshes", "popup"})
    ->Args({200, 20, 0})
    ->Args({200, 20, 1})
    ->Args({1000, 10, 0})
    ->Args({1000, 10, 1})
    ->Args({10000, 3, 0})
    ->Args({10000, 3, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = actAsGHIfAsked(argc, argv)) return *status;
    if (argc >= 4 && std::string(argv[1]) == "--one-case") {
        Figures f;
        {
            const tarnwell::testing::TemporaryDirectory directory("lists");
            f = runCase(std::stoi(argv[2]), std::stoi(argv[3]), argc > 4 && std::stoi(argv[4]) != 0, directory.path());
        }
        if (!f.succeeded) {
            std::cerr << f.failure << '\n';
            return 1;
        }
        std::cout << "first listing " << f.firstListingCPU * 1e3 << " ms main-thread CPU; per unchanged refresh "
                  << f.refreshCPUMean * 1e3 << " ms (median " << f.refreshCPUMedian * 1e3 << ", max "
                  << f.refreshCPUMax * 1e3 << "); RSS " << f.rssAfterFirst / 1048576 << " MB, then "
                  << f.rssAfterLast / 1048576 << " MB" << std::endl;
        ::_exit(0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
