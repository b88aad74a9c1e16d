// The two pull-request lists under load, as a user feels them: the real app (main window with its list, tray
// popup, model, list store, GitHub client) offscreen over a stand-in `gh` that lists N pull requests spread
// over ten sources. For each count, with the tray popup shown or closed (never opened), it measures
//   - the first listing: wall time from launch until every view lists every pull request;
//   - refreshes that change nothing, refreshes that change one pull request's title, and refreshes that
//     change the titles of a tenth of them;
// and for each of these the main thread's CPU time, the whole process's CPU time (every thread of the app;
// the stand-in's processes are not counted), and the longest stall: the longest gap between two firings
// of a 5 ms timer on the main thread, which is how long a click or a repaint would have waited. The peak
// resident size (VmHWM) covers the whole run, changed refreshes included.
//
// A phase ends when the store holds the refresh's result and every view that shows rows lists every pull
// request with its current title (the first listing's CPU time and stalls also count the turns the views then
// take to measure rows they placed at an estimate); the rows are checked whole before a phase counts (that
// check's own time is left out of the figures). Each case runs in a child process of its own. This program is
// also the stand-in `gh`: run as `gh api graphql …` it prints the listing described by the files next to it.
// It uses only the app's outer interface (launch, the popup's toggle, the model's store, the list views'
// rows), so the same file measures any build of the app. With LISTS_BENCH_STALLS set, each gap over 50 ms is
// printed with its start and end on the monotonic clock, to be matched against a profile recorded on that
// clock
// (`perf record -k CLOCK_MONOTONIC`).
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "bench/support/AppUnderTest.h"
#include "tests/support/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

using namespace tarnwell;
using namespace tarnwell::bench;

constexpr int sourceCount = 10;

double processCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The longest gap between firings of a 5 ms timer on the main thread, from `start` to `stop`.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longest_ = 0;
        last_ = wallSeconds();
        timer_.start(5);
    }
    // Time spent outside what is measured (checking the rows) is no stall.
    void skipSince(double since) { last_ = std::max(last_, since) + (wallSeconds() - since); }
    double stop() {
        tick();
        timer_.stop();
        return longest_;
    }

  private:
    void tick() {
        const double now = wallSeconds();
        static const bool tellStalls = std::getenv("LISTS_BENCH_STALLS") != nullptr;
        if (tellStalls && now - last_ > 0.05) std::fprintf(stderr, "stall %.6f .. %.6f\n", last_, now);
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    double longest_ = 0;
    double last_ = 0;
};

// One kind of refresh, over its repetitions.
struct Phase {
    double mainCPUMean = 0;  // seconds
    double mainCPUMax = 0;
    double processCPUMean = 0;
    double wallMean = 0;
    double stallMax = 0;
};

struct Figures {
    bool succeeded = false;
    double firstWall = 0;  // seconds
    double firstMainCPU = 0;
    double firstProcessCPU = 0;
    double firstStall = 0;
    Phase unchanged;
    Phase oneRow;
    Phase tenth;
    double peak = 0;  // bytes
    char failure[200] = {};
};

class Case {
  public:
    Case(AppUnderTest& underTest, bool popupShown) : underTest_(underTest), popupShown_(popupShown) {}

    // The views that show rows: the main window's list always, the popup's while it shows.
    std::vector<ui::PRListView*> views() const {
        std::vector<ui::PRListView*> found;
        ui::PRListView* popupList = underTest_.app().popup().list();
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* view = qobject_cast<ui::PRListView*>(widget);
            if (!view || (view == popupList && !popupShown_)) continue;
            found.push_back(view);
        }
        return found;
    }

    // Cheap enough to ask at every turn of the event loop: the store holds the refresh's result, each view
    // has a row per pull request, and the sample pull request shows `suffix` in every view.
    bool looksListed(const std::string& suffix) const {
        static const bool tell = std::getenv("LISTS_BENCH_TELL") != nullptr;
        if (!underTest_.listed()) {
            if (tell) {
                const auto store = underTest_.list();
                std::fprintf(stderr, "store: refreshing %d errors %zu rows %zu\n", store->isRefreshing(),
                             store->sourceErrors().size(), store->pullRequests().size());
                for (const auto& [id, text] : store->sourceErrors())
                    std::fprintf(stderr, "  %s: %s\n", id.c_str(), text.c_str());
            }
            return false;
        }
        const auto store = underTest_.list();
        for (ui::PRListView* view : views()) {
            if (static_cast<std::size_t>(view->model()->rowCount()) != store->pullRequests().size())
                return false;
            if (!sample_) continue;
            const auto row = view->rowOf(*sample_);
            if (!row) return false;
            const QString title =
                view->model()->data(view->model()->index(*row, 0), Qt::DisplayRole).toString();
            if (!title.endsWith(QString::fromStdString(suffix))) return false;
        }
        return true;
    }

    // Every pull request of the store is a row of every view, titled as in the store, and `changed` of them
    // carry `suffix`.
    bool everyRowListed(const std::string& suffix, std::size_t changed) const {
        const auto store = underTest_.list();
        std::size_t carrying = 0;
        for (const PullRequest& pr : store->pullRequests()) {
            if (!suffix.empty() && pr.title.ends_with(suffix)) ++carrying;
        }
        if (!suffix.empty() && carrying != changed) return false;
        for (ui::PRListView* view : views()) {
            if (static_cast<std::size_t>(view->model()->rowCount()) != store->pullRequests().size())
                return false;
            for (const PullRequest& pr : store->pullRequests()) {
                const auto row = view->rowOf(pr.key);
                if (!row) return false;
                const QString title =
                    view->model()->data(view->model()->index(*row, 0), Qt::DisplayRole).toString();
                if (title != QString::fromStdString(pr.title)) return false;
            }
        }
        return true;
    }

    // Serves the app until every row shows, then drains what that queued. The time spent checking is taken
    // out of `excludedCPU` and out of the stall.
    bool awaitRows(const std::string& suffix, std::size_t changed, StallMeter& meter, double& excludedCPU,
                   double& excludedWall) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (true) {
            if (!serveUntil([&] { return looksListed(suffix); }, std::chrono::minutes(5))) return false;
            drainPosted();
            const double wall = wallSeconds();
            const double cpu = mainThreadCPU();
            const bool whole = everyRowListed(suffix, changed);
            excludedCPU += mainThreadCPU() - cpu;
            excludedWall += wallSeconds() - wall;
            meter.skipSince(wall);
            if (whole) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    // The first source's first pull request, which every changed refresh changes.
    void chooseSample() {
        const std::string url = "https://github.com/" + underTest_.owners().front() + "/service-0/pull/1";
        for (const PullRequest& pr : underTest_.list()->pullRequests()) {
            if (pr.url.absoluteString() == url) sample_ = pr.key;
        }
    }
    bool hasSample() const { return sample_.has_value(); }

  private:
    AppUnderTest& underTest_;
    bool popupShown_;
    std::optional<PRKey> sample_;
};

// Runs the event loop for a while.
void settle(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// `refreshes` refreshes; `every` 0 changes nothing, else titles change as `AppUnderTest::changeTitles` says.
std::optional<std::string> measurePhase(AppUnderTest& underTest, Case& subject, int refreshes,
                                        bool everySource, int every, int& revision, Phase& phase) {
    const auto model = underTest.app().delegate().model();
    StallMeter meter;
    for (int i = 0; i < refreshes; ++i) {
        std::string suffix;
        std::size_t changed = 0;
        if (every > 0) {
            suffix = " (revision " + std::to_string(++revision) + ")";
            underTest.changeTitles(everySource, every, suffix);
            const std::size_t total = underTest.list()->pullRequests().size();
            const std::size_t perSource = total / static_cast<std::size_t>(sourceCount);
            const std::size_t eachChanged =
                (perSource + static_cast<std::size_t>(every) - 1) / static_cast<std::size_t>(every);
            changed = everySource ? eachChanged * static_cast<std::size_t>(sourceCount) : 1;
        }
        const auto before = underTest.list()->lastRefreshed();
        double excludedCPU = 0, excludedWall = 0;
        const double wall = wallSeconds();
        const double process = processCPU();
        const double start = mainThreadCPU();
        meter.start();
        model->store()->refresh([] {});
        if (!subject.awaitRows(suffix, changed, meter, excludedCPU, excludedWall))
            return "a refresh did not end with every row listed";
        // What the views leave for later turns of the event loop (rows measured a slice at a time) is part of
        // the refresh's cost: it runs here, counted, but this wait adds nothing to the wall time.
        const double settleStart = wallSeconds();
        settle(std::chrono::milliseconds(100));
        excludedWall += wallSeconds() - settleStart;
        const double cpu = mainThreadCPU() - start - excludedCPU;
        phase.stallMax = std::max(phase.stallMax, meter.stop());
        phase.mainCPUMean += cpu / refreshes;
        phase.mainCPUMax = std::max(phase.mainCPUMax, cpu);
        phase.processCPUMean += (processCPU() - process - excludedCPU) / refreshes;
        phase.wallMean += (wallSeconds() - wall - excludedWall) / refreshes;
        if (underTest.list()->lastRefreshed() == before) return "a refresh failed";
    }
    return std::nullopt;
}

Figures runCase(int pullRequests, int refreshes, bool popupShown, const fs::path& directory) {
    Figures figures;
    auto fail = [&](const std::string& why) {
        std::snprintf(figures.failure, sizeof figures.failure, "%s", why.c_str());
        return figures;
    };
    AppUnderTest underTest(directory, pullRequests, "bench_ListViewsBench", sourceCount);
    Case subject(underTest, popupShown);
    const double wall = wallSeconds();
    const double process = processCPU();
    const double start = mainThreadCPU();
    underTest.launch();
    // Shown before the pull requests arrive: the popup lists them as they come.
    if (popupShown) underTest.app().togglePopup();
    StallMeter meter;
    meter.start();
    double excludedCPU = 0, excludedWall = 0;
    if (!subject.awaitRows({}, 0, meter, excludedCPU, excludedWall))
        return fail("the first refresh did not list every pull request");
    const double settleStart = wallSeconds();
    settle(std::chrono::milliseconds(100));
    // Rows the views placed at an estimate while listing are measured on the turns after: that work is the
    // first listing's, counted here rather than in the refresh measured next, but it adds nothing to the
    // time until every row is listed.
    const auto measuring = [&] {
        const std::vector<ui::PRListView*> views = subject.views();
        return std::any_of(views.begin(), views.end(),
                           [](ui::PRListView* view) { return view->hasRowsToMeasure(); });
    };
    if (!serveUntil([&] { return !measuring(); }, std::chrono::minutes(5)))
        return fail("the rows were never all measured");
    excludedWall += wallSeconds() - settleStart;
    figures.firstStall = meter.stop();
    figures.firstMainCPU = mainThreadCPU() - start - excludedCPU;
    figures.firstProcessCPU = processCPU() - process - excludedCPU;
    figures.firstWall = wallSeconds() - wall - excludedWall;
    subject.chooseSample();
    if (!subject.hasSample()) return fail("the first source's first pull request is not listed");

    int revision = 0;
    if (const auto failure =
            measurePhase(underTest, subject, refreshes, false, 0, revision, figures.unchanged))
        return fail(*failure);
    // Only the first source's first pull request changes.
    if (const auto failure =
            measurePhase(underTest, subject, refreshes, false, 1 << 30, revision, figures.oneRow))
        return fail(*failure);
    if (const auto failure = measurePhase(underTest, subject, refreshes, true, 10, revision, figures.tenth))
        return fail(*failure);
    figures.peak = peakBytes();
    figures.succeeded = true;
    return figures;
}

void report(benchmark::State& state, const char* name, const Phase& phase) {
    const std::string prefix = name;
    state.counters[prefix + "_CPU_ms"] = phase.mainCPUMean * 1e3;
    state.counters[prefix + "_CPU_max_ms"] = phase.mainCPUMax * 1e3;
    state.counters[prefix + "_process_CPU_ms"] = phase.processCPUMean * 1e3;
    state.counters[prefix + "_stall_ms"] = phase.stallMax * 1e3;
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
        state.SetIterationTime(figures->oneRow.mainCPUMean);
        state.counters["first_wall_ms"] = figures->firstWall * 1e3;
        state.counters["first_CPU_ms"] = figures->firstMainCPU * 1e3;
        state.counters["first_process_CPU_ms"] = figures->firstProcessCPU * 1e3;
        state.counters["first_stall_ms"] = figures->firstStall * 1e3;
        report(state, "unchanged", figures->unchanged);
        report(state, "one_row", figures->oneRow);
        report(state, "tenth", figures->tenth);
        state.counters["peak_MB"] = figures->peak / (1024.0 * 1024.0);
    }
}
// Arguments: pull requests over ten sources, refreshes measured per kind, whether the tray popup shows.
BENCHMARK(BM_ListViews)
    ->ArgNames({"prs", "refreshes", "popup"})
    ->Args({200, 10, 0})
    ->Args({200, 10, 1})
    ->Args({1000, 5, 0})
    ->Args({1000, 5, 1})
    ->Args({10000, 3, 0})
    ->Args({10000, 3, 1})
    ->Args({50000, 2, 0})
    ->Args({50000, 2, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void printPhase(const char* name, const Phase& phase) {
    std::printf(" | %s main %.1f ms (max %.1f) process %.1f ms stall %.1f ms", name, phase.mainCPUMean * 1e3,
                phase.mainCPUMax * 1e3, phase.processCPUMean * 1e3, phase.stallMax * 1e3);
}

}  // namespace

// The text as one word of a shell command, whatever characters it holds.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// `--compare LABEL=PROGRAM... [--counts N,...] [--refreshes R] [--rounds K]`: each program is a build of this
// benchmark (the first is the baseline); every case runs once per round in each, alternating, each in a fresh
// process of its own, and the lines are printed side by side with the load average when each case ended.
int compareBuilds(const std::vector<std::string>& arguments) {
    std::vector<std::pair<std::string, std::string>> builds;
    std::vector<int> counts{200, 1000, 10000, 50000};
    int refreshes = 3, rounds = 1;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--counts" && hasValue) {
            counts.clear();
            std::stringstream list(arguments[++i]);
            for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoi(item));
        } else if (argument == "--refreshes" && hasValue) {
            refreshes = std::stoi(arguments[++i]);
        } else if (argument == "--rounds" && hasValue) {
            rounds = std::stoi(arguments[++i]);
        } else if (const auto equals = argument.find('='); equals != std::string::npos) {
            builds.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
        } else {
            std::cerr << "unknown argument " << argument << '\n';
            return 2;
        }
    }
    if (builds.empty()) {
        std::cerr << "no build to run: give LABEL=PROGRAM\n";
        return 2;
    }
    bool allSucceeded = true;
    for (const int count : counts) {
        for (const int popup : {0, 1}) {
            for (int round = 0; round < rounds; ++round) {
                for (const auto& [label, program] : builds) {
                    const std::string command = shellQuoted(program) + " --one-case " +
                                                std::to_string(count) + " " + std::to_string(refreshes) +
                                                " " + std::to_string(popup) + " 2>/dev/null";
                    std::string line;
                    if (FILE* output = ::popen(command.c_str(), "r")) {
                        char buffer[1024];
                        while (std::fgets(buffer, sizeof buffer, output)) line += buffer;
                        if (::pclose(output) != 0) line.clear();
                    }
                    double load = 0;
                    if (std::ifstream average("/proc/loadavg"); average) average >> load;
                    if (line.empty()) {
                        allSucceeded = false;
                        line = "FAILED: the case did not end with every row listed\n";
                    }
                    std::printf("%6d rows, popup %s, %-8s load %5.2f | %s", count,
                                popup ? "shown " : "closed", label.c_str(), load, line.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }
    return allSucceeded ? 0 : 1;
}

int main(int argc, char** argv) {
    if (const auto status = actAsGHIfAsked(argc, argv)) return *status;
    if (argc >= 2 && std::string(argv[1]) == "--compare") return compareBuilds({argv + 2, argv + argc});
    // One case, one line: `--one-case <pull requests> <refreshes> <popup 0|1>`.
    if (argc >= 4 && std::string(argv[1]) == "--one-case") {
        Figures f;
        {
            const tarnwell::testing::TemporaryDirectory directory("lists");
            f = runCase(std::stoi(argv[2]), std::stoi(argv[3]), argc > 4 && std::stoi(argv[4]) != 0,
                        directory.path());
        }
        if (!f.succeeded) {
            std::cerr << f.failure << '\n';
            return 1;
        }
        std::printf("first wall %.0f ms main %.1f ms process %.1f ms stall %.1f ms", f.firstWall * 1e3,
                    f.firstMainCPU * 1e3, f.firstProcessCPU * 1e3, f.firstStall * 1e3);
        printPhase("unchanged", f.unchanged);
        printPhase("one row", f.oneRow);
        printPhase("tenth", f.tenth);
        std::printf(" | peak %.0f MB\n", f.peak / 1048576);
        std::fflush(stdout);
        ::_exit(0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
