/*
 * Sets up and drives the app for benchmarks, with the running program doubling as the `gh` it
 * calls. The constructor links the program as `gh` and writes the listing and settings; `launch`
 * then points the app at that link. Each such call is a new process, which `actAsGHIfAsked` must
 * catch early and which learns what to answer from the `listing` and `changes` files beside the
 * link. `awaitListing` comes after `launch` and before `measureRefreshes`, and both serve the Qt
 * event loop on the calling thread.
 */
#include "bench/support/AppUnderTest.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "TarnwellCore/Support/MallocTuning.h"
#include "bench/support/GitHubSearchReply.h"

namespace fs = std::filesystem;

namespace tarnwell::bench {

namespace {

// Source owners: acme-a, acme-b and on.
std::vector<std::string> ownerNames(int sources) {
    std::vector<std::string> names;
    // One letter per source, so names stay within a to z up to 26 sources.
    for (int i = 0; i < sources; ++i) names.push_back("acme-" + std::string(1, static_cast<char>('a' + i)));
    return names;
}

// The listing file beside the stand-in: the reference time, then one "owner count" line per source. The
// optional changes file: "owner every suffix", the owner "*" for every source.
int actAsGH(int argc, char** argv) {
    std::string document((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::ifstream listing(fs::path(argv[0]).parent_path() / "listing");
    std::int64_t now = 0;
    listing >> now;
    std::map<std::string, int> counts;
    for (std::string owner; listing >> owner;) listing >> counts[owner];

    std::string search;
    // Stops one short of the end because each flag is read together with the argument after it.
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
    // For `org:acme-a is:open`, `at` is 0 and the space is at 10, so 10 - 0 - 4 = 6 characters
    // give `acme-a`. With no space after the owner, the length is huge and `substr` cuts it at the
    // end of the text.
    const std::string owner = search.substr(at + 4, search.find(' ', at) - at - 4);
    std::ifstream changes(fs::path(argv[0]).parent_path() / "changes");
    std::string changedOwner, suffix;
    int every = 0;
    // Without a changes file `every` stays 0, which leaves all titles as they are.
    if (changes >> changedOwner >> every) {
        changes.get();  // the one space before the suffix, which may itself start with spaces
        std::getline(changes, suffix);
    }
    if (changedOwner != "*" && changedOwner != owner) every = 0;
    // A search without `is:open` gets a valid page with no pull requests, as does an owner missing
    // from the listing.
    std::cout << searchReply(owner, open ? counts[owner] : 0, now, 1, every, suffix);
    return 0;
}

}  // namespace

std::optional<int> actAsGHIfAsked(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "api") return actAsGH(argc, argv);
    return std::nullopt;
}

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of statm counts pages, not bytes.
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double peakBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The line gives kB; `stod` skips the padding before the number and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    }
    return 0;
}

// Reads the clock of whichever thread calls it, so call it on the main thread; time spent asleep
// does not count.
double mainThreadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool serveUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer tick;
    tick.start(50);  // wakes the wait below now and then to look at the clock
    // `done` is tested before the deadline, so a condition that already holds succeeds even with a
    // zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void drainPosted() {
    // Handling one round can post more work, hence three. Deferred deletes are sent by name
    // because `processEvents` does not deliver them by itself.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

AppUnderTest::AppUnderTest(const fs::path& directory, int pullRequests, const char* programName, int sources)
    : bin_(directory / "bin"),
      data_(directory / "data"),
      pullRequests_(static_cast<std::size_t>(pullRequests)),
      owners_(ownerNames(sources)),
      name_(programName),
      argv_{name_.data(), nullptr} {
    fs::create_directories(bin_);
    // The link is resolved first: a link to `/proc/self/exe` itself would mean whichever process
    // opens it. Creating it throws if `gh` already exists, so each instance needs a fresh
    // directory.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), bin_ / "gh");
    {
        std::ofstream listing(bin_ / "listing");
        listing << static_cast<std::int64_t>(std::time(nullptr)) << '\n';
        for (std::size_t i = 0; i < owners_.size(); ++i) {
            // The remainder goes to the first sources, one each: 10 over 3 gives 4, 3 and 3.
            const int share = pullRequests / static_cast<int>(owners_.size()) +
                              (static_cast<int>(i) < pullRequests % static_cast<int>(owners_.size()) ? 1 : 0);
            listing << owners_[i] << ' ' << share << '\n';
        }
    }
    fs::create_directories(data_);
    AppSettings settings;
    for (const auto& owner : owners_) settings.sources.emplace_back(Forge::github, "github.com", owner);
    AppModel::SettingsStore(data_ / "settings.json").save(settings);

    tuneMalloc();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps references to `argc_` and `argv_`, so they are members declared before
    // `application_` and outlive it.
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
}

void AppUnderTest::changeTitles(bool everySource, int every, const std::string& suffix) {
    // Written aside and renamed, so a fetch running now reads the old file or the new one, never half of it.
    {
        std::ofstream changes(bin_ / "changes.new");
        // The suffix runs to the end of the line and is put into the JSON unescaped, so it must
        // hold no newline, quote or backslash.
        changes << (everySource ? std::string("*") : owners_.front()) << ' ' << every << ' ' << suffix
                << '\n';
    }
    fs::rename(bin_ / "changes.new", bin_ / "changes");
}

AppUnderTest::~AppUnderTest() {
    // The app's widgets need a living QApplication, so the app goes first.
    app_.reset();
    application_.reset();
}

void AppUnderTest::launch() {
    CLILocator locator;
    locator.searchPaths = {bin_.string()};
    app_ =
        std::make_unique<ui::TarnwellApp>(ui::AppDelegate::Paths{data_, (data_ / "tarnwell.sock").string()},
                                          AppModelServices::productionWatchHandler, locator);
    app_->launch();
}

std::shared_ptr<ModelListStore> AppUnderTest::list() const {
    return app_->delegate().model()->store();
}

bool AppUnderTest::listed() const {
    const auto store = list();
    // Comparing the total catches a source that came back short without reporting an error.
    return store && store->lastRefreshed() && !store->isRefreshing() && store->sourceErrors().empty() &&
           store->pullRequests().size() == pullRequests_;
}

bool AppUnderTest::awaitListing(std::chrono::seconds limit) {
    if (!serveUntil([&] { return listed(); }, limit)) return false;
    drainPosted();
    return true;
}

std::optional<std::string> AppUnderTest::measureRefreshes(int refreshes, std::chrono::seconds limit,
                                                          RefreshCosts& summary) {
    const auto model = app_->delegate().model();
    std::vector<double> costs;
    for (int i = 0; i < refreshes; ++i) {
        // Kept to tell a refresh that succeeded from one that merely ended: the time must have
        // moved.
        const auto before = list()->lastRefreshed();
        const double start = mainThreadCPU();
        bool done = false;
        model->store()->refresh([&] { done = true; });
        if (!serveUntil([&] { return done; }, limit)) return "a refresh did not end";
        // Drained before the clock is read, so the view work a refresh queues counts towards its
        // cost.
        drainPosted();
        costs.push_back(mainThreadCPU() - start);
        if (!listed() || list()->lastRefreshed() == before) return "a refresh failed";
    }
    // With no refreshes, `summary` keeps its old values. For an even count the median is the upper
    // middle one: of 4 costs, index 2.
    if (!costs.empty()) {
        double sum = 0;
        for (double cost : costs) sum += cost;
        summary.mean = sum / static_cast<double>(costs.size());
        std::sort(costs.begin(), costs.end());
        summary.median = costs[costs.size() / 2];
        summary.max = costs.back();
    }
    return std::nullopt;
}

}  // namespace tarnwell::bench
