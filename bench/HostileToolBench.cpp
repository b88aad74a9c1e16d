// The app under a hostile `gh`: the real app process (offscreen, a data folder of its own) over a stand-in
// tool that either floods its standard error with 50 MB and fails, or lists 20 pull requests whose titles are
// 1 MB each. Once the app has the answer in hand it is sent SIGTERM; reported are the time from SIGTERM to
// the end of the process, the main thread's CPU time over the process's life and its peak resident memory.
// The baseline is the same app over a stand-in that lists 20 ordinary pull requests, measured in the same
// run. Each case checks that the app ended by itself, with status 0, through its orderly quit (its socket
// removed).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/PRKey.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SearchPageWithTitles.h"
#include "tests/support/TemporaryDirectory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace tarnwell;

enum class Tool { ordinary, megabyteTitles, errorFlood };

// Seconds of CPU the thread `tid` of `pid` has used, from /proc.
double threadCPU(pid_t pid, pid_t tid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stod(field);
        if (index == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double peakMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return -1;
}

// Polls until `done` holds or `limit` passed; a benchmark watching another process has nothing to await.
template <class Predicate>
bool pollUntil(Predicate done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void BM_QuitUnderHostileTool(benchmark::State& state) {
    const auto tool = static_cast<Tool>(state.range(0));
    for (auto _ : state) {
        const testing::TemporaryDirectory home("hostile");
        const fs::path bin = home.path() / "bin";
        const fs::path data = home.path() / "data" / "Tarnwell";
        fs::create_directories(bin);
        fs::create_directories(data);
        std::ofstream(bin / "page.json")
            << tarnwell::testing::searchPageWithTitles(20, tool == Tool::megabyteTitles ? 1'000'000 : 60);
        std::ofstream(bin / "gh") << "#!/bin/sh\n/bin/cat > /dev/null\n"
                                  << (tool == Tool::errorFlood
                                          ? "/usr/bin/head -c 50000000 /dev/zero | /usr/bin/tr '\\0' x "
                                            ">&2\n: > \"${0%/*}/done\"\nexit 1\n"
                                          : "for a in \"$@\"; do case \"$a\" in q=*) exec /bin/cat "
                                            "\"${0%/*}/page.json\";; esac; done\n"
                                            "echo '{\"data\":{\"viewer\":{\"login\":\"me\"}}}'\n");
        fs::permissions(bin / "gh", fs::perms::owner_all);
        AppSettings settings;
        settings.sources = {Source(Forge::github, "github.com", "acme")};
        settings.ghPath = (bin / "gh").string();
        settings.checksForUpdates = false;
        JSONFileStore<AppSettings>(data / "settings.json").save(settings);
        // A refresh that lists everything prunes this stale key and so rewrites the file: the sign that the
        // list took the page.
        const fs::path hidden = data / "hidden.json";
        JSONFileStore<std::set<PRKey>>(hidden).save({PRKey(Forge::github, "github.com", "acme/gone", 1)});
        const auto inodeOf = [&] {
            struct stat info {};
            return ::stat(hidden.c_str(), &info) == 0 ? info.st_ino : 0;
        };
        const auto firstInode = inodeOf();

        testing::ChildProcess app(
            {std::string(TARNWELL_BINARY_DIR) + "/Tarnwell.app/Contents/MacOS/Tarnwell"},
            {{"HOME", home.path().string()},
             {"SHELL", "/bin/sh"},
             {"XDG_DATA_HOME", (home.path() / "data").string()},
             {"XDG_RUNTIME_DIR", home.path().string()},
             {"PATH", "/nonexistent"},
             {"QT_QPA_PLATFORM", "offscreen"}},
            testing::ChildProcessOptions{.onlyGivenEnvironment = true,
                                         .input = testing::ChildStream::null,
                                         .output = testing::ChildStream::null,
                                         .error = testing::ChildStream::null});
        const pid_t pid = app.pid();
        const bool answered = tool == Tool::errorFlood
                                  ? pollUntil([&] { return fs::exists(bin / "done"); }, 120s)
                                  : pollUntil([&] { return inodeOf() != firstInode; }, 120s);
        if (!answered) {
            state.SkipWithError("the stand-in tool was never asked, or its answer never reached the list");
            return;
        }
        // The flood leaves no sign when the app has taken it: it is given the time a window would need.
        if (tool == Tool::errorFlood) std::this_thread::sleep_for(3s);
        double cpu = threadCPU(pid, pid);
        double peak = peakMB(pid);
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        std::optional<int> status;
        while (!(status = app.waitStatus(20ms)) &&
               std::chrono::steady_clock::now() - signalled < std::chrono::seconds(150)) {
            if (const double now = threadCPU(pid, pid); now >= 0) cpu = now;
            if (const double now = peakMB(pid); now >= 0) peak = now;
        }
        const double quit =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        if (!status) {
            state.SkipWithError("the app was still running 150 s after SIGTERM");
            return;
        }
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || fs::exists(data / "tarnwell.sock")) {
            state.SkipWithError("the app did not end through its orderly quit");
            return;
        }
        state.SetIterationTime(quit);
        state.counters["SIGTERM_to_exit_s"] = quit;
        state.counters["main_thread_CPU_s"] = cpu;
        state.counters["peak_RSS_MB"] = peak;
    }
}
// 0: ordinary pull requests (the baseline), 1: titles of 1 MB, 2: 50 MB of standard error.
BENCHMARK(BM_QuitUnderHostileTool)
    ->ArgName("tool")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
