// Forge calls against a misbehaving gh: what one call costs the process that makes it, and how long a hung
// tool holds a refresh. Each call runs in a fresh process (this program started again with "--call"), so
// its peak resident size (VmHWM) and CPU time are its own. The runner is built as the app builds it.
//
//   baseline      a search page of 100 ordinary pull requests (what every refresh costs)
//   stderr-50MB   gh fails after writing 50 MB to standard error
//   page-40MB     a search page of 40 pull requests with 1 MB titles
//   page-100MB    a search page of 100 pull requests with 1 MB titles
//   hung          gh never answers; how long until the refresh's call returns, after which the app's
//                 refresh loop waits its interval and starts the next one
//
// The tool is a shell script, so the same bytes reach the runner in any build of the app.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/Support/Error.h"
#include "bench/support/GitHubSearchReply.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace tarnwell;
using Clock = std::chrono::steady_clock;

// The hung call is given up on after this long, in a build where it would never end.
constexpr auto hungCallCap = std::chrono::seconds(200);

long peakResidentKB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The runner the app gives each forge client.
std::shared_ptr<CommandRunner> appRunner() {
    return std::make_shared<ProcessCommandRunner>(std::chrono::milliseconds(500),
                                                  std::chrono::milliseconds(2000));
}

// Runs one refresh call; prints "<outcome>\t<VmHWM kB>\t<CPU s>\t<wall s>\t<error text, first 100 bytes>".
int call(const std::string& gh) {
    GitHubClient client(gh, appRunner());
    std::stop_source stop;
    std::jthread guard([&stop](std::stop_token guardStop) {
        const auto until = Clock::now() + hungCallCap;
        while (!guardStop.stop_requested() && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!guardStop.stop_requested()) stop.request_stop();
    });
    const auto start = Clock::now();
    std::string outcome, message;
    std::size_t errorLength = 0;
    try {
        const auto listing =
            client.openPullRequests(Source(Forge::github, "github.com", "acme"), stop.get_token());
        std::size_t longestTitle = 0;
        for (const auto& pr : listing.pullRequests) longestTitle = std::max(longestTitle, pr.title.size());
        outcome = "listed " + std::to_string(listing.pullRequests.size()) + ", longest title " +
                  std::to_string(longestTitle) + " B";
    } catch (const Cancelled&) {
        outcome = "no answer within " + std::to_string(hungCallCap.count()) + " s";
    } catch (const std::exception& error) {
        message = error.what();
        errorLength = message.size();
        outcome = "error of " + std::to_string(errorLength) + " B";
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    guard.request_stop();
    guard.join();
    if (message.size() > 100) message = message.substr(0, 100) + "…";
    for (auto& c : message) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    std::cout << outcome << '\t' << peakResidentKB() << '\t' << cpuSeconds() << '\t' << wall << '\t'
              << message << std::endl;
    return 0;
}

std::string tool(const std::filesystem::path& directory, const std::string& name, const std::string& body) {
    const auto path = directory / name;
    std::ofstream(path) << "#!/bin/sh\ncat >/dev/null\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

std::string pageWithLongTitles(int count) {
    std::string page = bench::searchReply("acme", count, 1'790'000'000);
    const std::string marker = "\"title\":\"";
    const std::string filler(1'000'000, 'T');
    for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at)) {
        at += marker.size();
        page.insert(at, filler);
        at += filler.size();
    }
    return page;
}

std::string runChild(const std::string& self, const std::string& gh) {
    const std::string command = "'" + self + "' --call '" + gh + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "could not start\n";
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    if (status != 0) output += "(exit status " + std::to_string(status) + ")\n";
    return output;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--call") return call(argv[2]);

    tarnwell::testing::TemporaryDirectory temporary;
    const auto directory = temporary.path();
    std::ofstream(directory / "baseline.json") << bench::searchReply("acme", 100, 1'790'000'000);
    std::ofstream(directory / "page-40MB.json") << pageWithLongTitles(40);
    std::ofstream(directory / "page-100MB.json") << pageWithLongTitles(100);

    struct Case {
        std::string name;
        std::string gh;
    };
    const std::vector<Case> cases{
        {"baseline", tool(directory, "gh-baseline", "cat '" + (directory / "baseline.json").string() + "'")},
        {"stderr-50MB",
         tool(directory, "gh-stderr",
              "head -c 52428800 /dev/zero | tr '\\000' e >&2\necho 'HTTP 502: Bad Gateway' >&2\nexit 1")},
        {"page-40MB", tool(directory, "gh-page40", "cat '" + (directory / "page-40MB.json").string() + "'")},
        {"page-100MB",
         tool(directory, "gh-page100", "cat '" + (directory / "page-100MB.json").string() + "'")},
        {"hung", tool(directory, "gh-hung", "exec sleep 100000")},
    };
    const bool skipHung = argc == 2 && std::string(argv[1]) == "--no-hung";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::cout << "case\toutcome\tVmHWM kB\tCPU s\twall s\terror text\n";
    bool baselineListed = false;
    for (const auto& c : cases) {
        if (skipHung && c.name == "hung") continue;
        const std::string line = runChild(self, c.gh);
        if (c.name == "baseline") baselineListed = line.rfind("listed 100,", 0) == 0;
        std::cout << c.name << '\t' << line << std::flush;
    }
    if (!baselineListed) {
        std::cerr << "the baseline call did not list its 100 pull requests\n";
        return 1;
    }
    return 0;
}
