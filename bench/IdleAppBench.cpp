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
#include <sstream>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/AppModel.h"
#include "Tarnwell/UI/Shell/MallocTuning.h"
#include "Tarnwell/UI/Shell/TarnwellApp.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "bench/support/GitHubSearchReply.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> owners = {"acme-a", "acme-b", "acme-c"};

// --- The stand-in `gh` ---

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

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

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

double peakBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    }
    return 0;
}

double mainThreadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Serves the event loop, sleeping while nothing is due, until `done` holds; false after a minute.
template <class Predicate>
bool serveUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    QTimer tick;
    tick.start(50);  // wakes the wait below now and then to look at the clock
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs whatever the last change queued: the views' reloads, deferred deletes, layouts and painting.
void drainPosted() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

Figures runCase(int pullRequests, int refreshes, bool popupOpened, const fs::path& directory) {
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

    // As the app's main() does before any thread starts.
    tarnwell::ui::tuneMalloc();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "bench_IdleAppBench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    tarnwell::CLILocator locator;
    locator.searchPaths = {bin.string()};
    tarnwell::ui::TarnwellApp app({data, (data / "tarnwell.sock").string()},
                                  tarnwell::AppModelServices::productionWatchHandler, locator);
    app.launch();
    const auto model = app.delegate().model();
    auto list = [&] { return model->store()->listStore(); };
    auto listed = [&] {
        const auto store = list();
        return store && store->lastRefreshed() && !store->isRefreshing() && store->sourceErrors().empty() &&
               store->pullRequests().size() == static_cast<std::size_t>(pullRequests);
    };
    if (!serveUntil(listed)) return fail("the first refresh did not list every pull request");
    drainPosted();
    if (popupOpened) {
        // Opened once and closed again: its rows stay, and follow every refresh from then on.
        app.togglePopup();
        drainPosted();
        bool everyRow = true;
        for (const auto& pr : list()->pullRequests()) everyRow = everyRow && app.popup().list()->rowOf(pr.key).has_value();
        app.togglePopup();
        drainPosted();
        if (!everyRow) return fail("the opened popup does not show every pull request");
    }
    figures.rssAfterFirst = residentBytes();
    figures.heapAfterFirst = heapInUse();
    saveMappings(".first");

    std::vector<double> costs;
    for (int i = 0; i < refreshes; ++i) {
        const auto before = list()->lastRefreshed();
        const double start = mainThreadCPU();
        bool done = false;
        model->store()->refresh([&] { done = true; });
        if (!serveUntil([&] { return done; })) return fail("a refresh did not end");
        drainPosted();
        costs.push_back(mainThreadCPU() - start);
        if (!listed() || list()->lastRefreshed() == before) return fail("a refresh failed");
    }
    figures.rssAfterLast = residentBytes();
    figures.heapAfterLast = heapInUse();
    saveMappings(".last");
    figures.peak = peakBytes();
    if (!costs.empty()) {
        double sum = 0;
        for (double cost : costs) sum += cost;
        figures.cpuMean = sum / static_cast<double>(costs.size());
        std::sort(costs.begin(), costs.end());
        figures.cpuMedian = costs[costs.size() / 2];
    }
    figures.succeeded = true;
    return figures;
}

void BM_IdleApp(benchmark::State& state) {
    const int pullRequests = static_cast<int>(state.range(0));
    const int refreshes = static_cast<int>(state.range(1));
    const bool popupOpened = state.range(2) != 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/tw-idle-XXXXXX";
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
                figures = runCase(pullRequests, refreshes, popupOpened, directory);
            } catch (const std::exception& error) {
                std::snprintf(figures.failure, sizeof figures.failure, "%s", error.what());
            }
            [[maybe_unused]] auto written = ::write(pipe[1], &figures, sizeof figures);
            // The app's threads and sockets end with the process; an orderly quit is not what is measured.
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
        state.SetIterationTime(figures.cpuMean);
        constexpr double MB = 1024.0 * 1024.0;
        state.counters["RSS_after_1_MB"] = figures.rssAfterFirst / MB;
        state.counters["RSS_after_last_MB"] = figures.rssAfterLast / MB;
        state.counters["peak_MB"] = figures.peak / MB;
        state.counters["heap_after_1_MB"] = figures.heapAfterFirst / MB;
        state.counters["heap_after_last_MB"] = figures.heapAfterLast / MB;
        state.counters["growth_per_refresh_KB"] =
            refreshes > 0 ? (figures.rssAfterLast - figures.rssAfterFirst) / 1024.0 / refreshes : 0;
        state.counters["main_CPU_per_refresh_ms"] = figures.cpuMean * 1e3;
        state.counters["main_CPU_median_ms"] = figures.cpuMedian * 1e3;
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
    char pattern[] = "/tmp/tw-idle-XXXXXX";
    const fs::path directory = ::mkdtemp(pattern);
    const Figures figures = runCase(pullRequests, refreshes, popupOpened, directory);
    fs::remove_all(directory);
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
    if (argc > 2 && std::string(argv[1]) == "api") return actAsGH(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--one-case")
        return runOneCase(std::stoi(argv[2]), std::stoi(argv[3]), argc > 4 && std::stoi(argv[4]) != 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
