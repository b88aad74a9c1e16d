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
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/AppModel.h"
#include "Tarnwell/UI/Shell/MallocTuning.h"
#include "Tarnwell/UI/Shell/TarnwellApp.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "bench/support/GitHubSearchReply.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> owners = {"acme-a", "acme-b", "acme-c"};

// The listing file beside the stand-in: the reference time, then one "owner count" line per source.
int actAsGH(int argc, char** argv) {
    std::string document((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::ifstream listing(fs::path(argv[0]).parent_path() / "listing");
    std::int64_t now = 0;
    listing >> now;
    std::map<std::string, int> counts;
    for (std::string owner; listing >> owner;) listing >> counts[owner];
    std::string search;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string value = argv[i + 1];
        if (std::string(argv[i]) == "-f" && value.rfind("q=", 0) == 0) search = value.substr(2);
    }
    if (search.empty()) {
        std::cout << R"({"data":{"viewer":{"login":"me"}}})";
        return 0;
    }
    const bool open = search.find("is:open") != std::string::npos;
    const auto at = search.find("org:");
    const std::string owner = search.substr(at + 4, search.find(' ', at) - at - 4);
    std::cout << tarnwell::bench::searchReply(owner, open ? counts[owner] : 0, now);
    return 0;
}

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

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double peakBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
}

double mainThreadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Serves the event loop, sleeping while nothing is due, until `done` holds; false after five minutes.
template <class Predicate>
bool serveUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    QTimer tick;
    tick.start(50);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs whatever the last change queued: the views' reloads, layouts and painting.
void drainPosted() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

Figures runCase(int pullRequests, int refreshes, bool popupShown, const fs::path& directory) {
    Figures figures;
    auto fail = [&](const std::string& why) {
        std::snprintf(figures.failure, sizeof figures.failure, "%s", why.c_str());
        return figures;
    };
    const fs::path bin = directory / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), bin / "gh");
    {
        std::ofstream listing(bin / "listing");
        listing << static_cast<std::int64_t>(std::time(nullptr)) << '\n';
        for (std::size_t i = 0; i < owners.size(); ++i) {
            const int share = pullRequests / static_cast<int>(owners.size()) +
                              (static_cast<int>(i) < pullRequests % static_cast<int>(owners.size()) ? 1 : 0);
            listing << owners[i] << ' ' << share << '\n';
        }
    }
    const fs::path data = directory / "data";
    fs::create_directories(data);
    tarnwell::AppSettings settings;
    for (const auto& owner : owners) settings.sources.emplace_back(tarnwell::Forge::github, "github.com", owner);
    tarnwell::AppModel::SettingsStore(data / "settings.json").save(settings);

    tarnwell::ui::tuneMalloc();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "bench_ListViewsBench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    tarnwell::CLILocator locator;
    locator.searchPaths = {bin.string()};
    const double start = mainThreadCPU();
    tarnwell::ui::TarnwellApp app({data, (data / "tarnwell.sock").string()},
                                  tarnwell::AppModelServices::productionWatchHandler, locator);
    app.launch();
    // Shown before the pull requests arrive: the popup lists them as they come.
    if (popupShown) app.togglePopup();
    const auto model = app.delegate().model();
    auto list = [&] { return model->store()->listStore(); };
    auto listed = [&] {
        const auto store = list();
        return store && store->lastRefreshed() && !store->isRefreshing() && store->sourceErrors().empty() &&
               store->pullRequests().size() == static_cast<std::size_t>(pullRequests);
    };
    if (!serveUntil(listed)) return fail("the first refresh did not list every pull request");
    drainPosted();
    figures.firstListingCPU = mainThreadCPU() - start;
    figures.rssAfterFirst = residentBytes();

    std::vector<double> costs;
    for (int i = 0; i < refreshes; ++i) {
        const auto before = list()->lastRefreshed();
        const double begin = mainThreadCPU();
        bool done = false;
        model->store()->refresh([&] { done = true; });
        if (!serveUntil([&] { return done; })) return fail("a refresh did not end");
        drainPosted();
        costs.push_back(mainThreadCPU() - begin);
        if (!listed() || list()->lastRefreshed() == before) return fail("a refresh failed");
    }
    figures.rssAfterLast = residentBytes();
    figures.peak = peakBytes();
    if (!costs.empty()) {
        double sum = 0;
        for (double cost : costs) sum += cost;
        figures.refreshCPUMean = sum / static_cast<double>(costs.size());
        std::sort(costs.begin(), costs.end());
        figures.refreshCPUMedian = costs[costs.size() / 2];
        figures.refreshCPUMax = costs.back();
    }
    figures.succeeded = true;
    return figures;
}

void BM_ListViews(benchmark::State& state) {
    const int pullRequests = static_cast<int>(state.range(0));
    const int refreshes = static_cast<int>(state.range(1));
    const bool popupShown = state.range(2) != 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/tw-lists-XXXXXX";
        const fs::path directory = ::mkdtemp(pattern);
        int pipe[2];
        if (::pipe(pipe) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            Figures figures;
            try {
                figures = runCase(pullRequests, refreshes, popupShown, directory);
            } catch (const std::exception& error) {
                std::snprintf(figures.failure, sizeof figures.failure, "%s", error.what());
            }
            [[maybe_unused]] auto written = ::write(pipe[1], &figures, sizeof figures);
            ::_exit(0);
        }
        ::close(pipe[1]);
        Figures figures;
        const bool complete = ::read(pipe[0], &figures, sizeof figures) == sizeof figures;
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        fs::remove_all(directory);
        if (!complete || !figures.succeeded) {
            state.SkipWithError(complete ? figures.failure : "the case's process ended early");
            return;
        }
        state.SetIterationTime(figures.refreshCPUMean);
        constexpr double MB = 1024.0 * 1024.0;
        state.counters["first_listing_CPU_ms"] = figures.firstListingCPU * 1e3;
        state.counters["refresh_CPU_mean_ms"] = figures.refreshCPUMean * 1e3;
        state.counters["refresh_CPU_median_ms"] = figures.refreshCPUMedian * 1e3;
        state.counters["refresh_CPU_max_ms"] = figures.refreshCPUMax * 1e3;
        state.counters["RSS_after_first_MB"] = figures.rssAfterFirst / MB;
        state.counters["RSS_after_last_MB"] = figures.rssAfterLast / MB;
        state.counters["peak_MB"] = figures.peak / MB;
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
    if (argc > 2 && std::string(argv[1]) == "api") return actAsGH(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--one-case") {
        char pattern[] = "/tmp/tw-lists-XXXXXX";
        const fs::path directory = ::mkdtemp(pattern);
        const Figures f = runCase(std::stoi(argv[2]), std::stoi(argv[3]), argc > 4 && std::stoi(argv[4]) != 0, directory);
        fs::remove_all(directory);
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
