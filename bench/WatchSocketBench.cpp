// The agent socket of a host with many watches, while its poll runs: how long "list", a page of "events" and
// "set_notes" take through the socket, and how the host's memory moves while it polls.
//
//   bench_WatchSocketBench [--host LABEL=PATH]... [--counts 100,1000,10000] [--seconds S] [--rounds R]
//                         [--soak SECONDS] [--sample SECONDS]
//
// Each --host names a headless-host program (the first one is the baseline, measured in the same run); the
// default is this build's own. Each round runs every host once per count, alternating, from the same seeded
// store: that many active watches and a full event log. The host polls every second against this program
// as its `gh` (run with "api graphql ..." it answers as a forge whose checks flip on 1 % of the pull requests
// every second, so every pass finds changes and numbers new events). Meanwhile one agent connection calls
// "list", "events" (the events after the newest 50 the agent saw) and "set_notes" on a different watch each
// time, in turn, for S seconds and at least one whole pass; every answer is checked, and each "list" must show
// the notes the "set_notes" before it set. With --soak every host runs at once for that long, polled and asked
// for events every second, and the resident memory of each is sampled.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TarnwellCore/IPC/IPCClient.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Model/PRComment.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Watch/CommentDigests.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

using namespace tarnwell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* host = "github.com";
constexpr const char* viewer = "octocat";

// --- The stand-in gh ------------------------------------------------------------------------------------

// The pull request's number from its node id "PR_<n>".
long numberOf(const std::string& id) {
    return id.rfind("PR_", 0) == 0 ? std::atol(id.c_str() + 3) : 0;
}

std::string commentJSON(long number, int index) {
    const std::string id = "IC_" + std::to_string(number) + "_" + std::to_string(index);
    return R"({"id":")" + id + R"(","author":{"login":"reviewer","avatarUrl":null},"body":"Comment )" +
           std::to_string(index) + R"( on this change","url":"https://github.com/acme/widgets/pull/)" +
           std::to_string(number) + "#" + id + R"(","createdAt":"2024-01-01T00:00:00Z"})";
}

// Two comments that never change, and checks that fail for one second in every hundred.
std::string activityNode(const std::string& id, long second) {
    const long number = numberOf(id);
    const bool failing = (number + second) % 100 == 0;
    std::string node = R"({"id":")" + id + R"(","state":"OPEN","merged":false,"mergeable":"MERGEABLE",)";
    node += R"("commits":{"nodes":[{"commit":{"oid":"abc)" + std::to_string(number) +
            R"(","statusCheckRollup":{"state":")" + (failing ? "FAILURE" : "SUCCESS") + R"("}}}]},)";
    node += R"("comments":{"nodes":[)" + commentJSON(number, 1) + "," + commentJSON(number, 2) + "]},";
    node += R"("reviews":{"nodes":[]}})";
    return node;
}

int standInGh(int argc, char** argv) {
    std::string query((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (query.find("viewer") != std::string::npos) {
        std::cout << R"({"data":{"viewer":{"login":")" << viewer << R"("}}})";
        return 0;
    }
    std::vector<std::string> ids;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument.rfind("ids[]=", 0) == 0) ids.push_back(argument.substr(6));
    }
    const long second = static_cast<long>(std::time(nullptr));
    std::string out = R"({"data":{"nodes":[)";
    for (std::size_t index = 0; index < ids.size(); ++index) {
        if (index > 0) out += ',';
        out += activityNode(ids[index], second);
    }
    out += "]}}";
    std::cout << out;
    return 0;
}

// --- Seeding --------------------------------------------------------------------------------------------

Watch seededWatch(long number) {
    Watch watch;
    char id[24];
    std::snprintf(id, sizeof id, "w_%010ld", number);
    watch.id = id;
    watch.key = PRKey(Forge::github, host, "acme/widgets", number);
    watch.nodeID = "PR_" + std::to_string(number);
    watch.url = watch.key.webURL();
    watch.title = "Pull request " + std::to_string(number) + " of a long-running change";
    watch.createdAt = Date{700'000'000};
    watch.notes = "Waiting for review.";
    std::vector<PRComment> comments;
    for (int index = 1; index <= 2; ++index) {
        PRComment comment;
        comment.id = "IC_" + std::to_string(number) + "_" + std::to_string(index);
        comment.body = "Comment " + std::to_string(index) + " on this change";
        comments.push_back(comment);
        watch.seenCommentIDs.insert(comment.id);
    }
    watch.commentDigests = commentDigests(comments);
    watch.checks = PRChecks{CIStatus::passing, "abc" + std::to_string(number)};
    return watch;
}

WatchStoreState seededState(long count) {
    WatchStoreState state;
    for (long number = 1; number <= count; ++number) state.watches.push_back(seededWatch(number));
    for (std::int64_t seq = 1; seq <= 1000; ++seq) {
        const Watch& watch = state.watches[static_cast<std::size_t>(seq % count)];
        WatchEvent event;
        event.seq = seq;
        event.watchID = watch.id;
        event.key = watch.key;
        event.url = watch.url;
        event.kind = WatchEventKind::ChecksFailed{watch.checks->commit};
        event.at = Date{700'000'000};
        event.deliveredAt = Date{700'000'001};
        state.events.push_back(event);
    }
    state.lastSeq = 1000;
    return state;
}

// --- Measuring ------------------------------------------------------------------------------------------

const JSONValue& member(const JSONValue& object, std::string_view key) {
    static const JSONValue none;
    const JSONValue* found = object[key];
    return found != nullptr ? *found : none;
}

struct HostProgram {
    std::string label;
    std::string path;
};

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// VmRSS and VmHWM of a process, in MB.
std::pair<double, double> memoryOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    double rss = 0, hwm = 0;
    while (std::getline(file, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) / 1024.0;
    }
    return {rss, hwm};
}

// Number of activity calls the hosts made so far, from the stand-in's log.
long activityCalls(const std::filesystem::path& log) {
    std::ifstream file(log);
    return static_cast<long>(
        std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

struct RunningHost {
    testing::TemporaryDirectory directory{"watchbench"};
    std::unique_ptr<testing::ChildProcess> process;
    std::shared_ptr<IPCClient> client;
    std::filesystem::path ghLog;

    RunningHost(const HostProgram& program, const WatchStoreState& state) {
        const auto dataHome = directory.path() / "data";
        JSONFileStore<WatchStoreState>(dataHome / "Tarnwell" / "watches" / "watches.json").save(state);
        ghLog = directory.path() / "gh.log";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        testing::ChildProcessOptions options;
        options.error = testing::ChildStream::null;
        options.exitGrace = std::chrono::seconds(10);
        options.endSignal = SIGTERM;
        process = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{program.path, "--data-home", dataHome.string(), "--gh", self,
                                     "--poll-interval", "1"},
            std::map<std::string, std::string>{{"WATCH_BENCH_GH_LOG", ghLog.string()}}, options);
        const auto ready = process->readLine(std::chrono::seconds(120));
        if (!ready || ready->rfind("ready ", 0) != 0)
            throw std::runtime_error(program.label + ": host did not start");
        client = IPCClient::connect(ready->substr(6), std::chrono::seconds(10));
    }

    ~RunningHost() {
        if (client) client->close();
        process.reset();
    }
};

struct Timings {
    std::vector<double> milliseconds;

    void add(Clock::duration elapsed) {
        milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
    std::string summary() {
        if (milliseconds.empty()) return "-";
        std::sort(milliseconds.begin(), milliseconds.end());
        const auto at = [&](double fraction) {
            return milliseconds[std::min(
                milliseconds.size() - 1,
                static_cast<std::size_t>(fraction * static_cast<double>(milliseconds.size())))];
        };
        char text[96];
        std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", at(0.5), at(0.95), milliseconds.back());
        return text;
    }
};

struct RunResult {
    Timings list, events, notes;
    double rssStart = 0, rssEnd = 0, hwm = 0;
    long passes = 0;
    std::string load;
};

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "bench_WatchSocketBench: " << what << "\n";
    std::exit(1);
}

RunResult measure(const HostProgram& program, const WatchStoreState& state, double seconds) {
    RunningHost running(program, state);
    const long count = static_cast<long>(state.watches.size());
    const long batchesPerPass = (count + 99) / 100;
    // The measured calls start once the first pass (the baseline) is done, so every later pass changes
    // things.
    const auto started = Clock::now();
    while (activityCalls(running.ghLog) < batchesPerPass) {
        if (Clock::now() - started > std::chrono::minutes(5)) fail(program.label + ": no poll pass");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    RunResult result;
    result.load = loadAverage();
    result.rssStart = memoryOf(running.process->pid()).first;
    const long callsBefore = activityCalls(running.ghLog);
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::int64_t latest = 0;
    long round = 0;
    // The watch the last "set_notes" changed and its notes, which the next "list" must show.
    std::optional<std::pair<std::string, std::string>> lastNoted;
    // At least S seconds, and until a whole pass ran while measuring: a pass of many watches may take longer.
    const auto giveUp = until + std::chrono::minutes(5);
    while (Clock::now() < until || activityCalls(running.ghLog) - callsBefore < batchesPerPass) {
        if (Clock::now() > giveUp) break;
        ++round;
        auto begin = Clock::now();
        const JSONValue listed = running.client->call("list", JSONValue::object({}));
        result.list.add(Clock::now() - begin);
        const auto* watches = member(listed, "watches").arrayValue();
        if (watches == nullptr || static_cast<long>(watches->size()) != count)
            fail(program.label + ": list lost watches");
        if (lastNoted) {
            const auto noted = std::find_if(watches->begin(), watches->end(), [&](const JSONValue& watch) {
                const auto* id = member(watch, "id").stringValue();
                return id != nullptr && *id == lastNoted->first;
            });
            const auto* notes = noted == watches->end() ? nullptr : member(*noted, "notes").stringValue();
            if (notes == nullptr || *notes != lastNoted->second) fail(program.label + ": list missed new notes");
        }

        begin = Clock::now();
        const JSONValue page = running.client->call(
            "events", JSONValue::object({{"after", JSONValue(std::max<std::int64_t>(0, latest - 50))}}));
        result.events.add(Clock::now() - begin);
        const auto* events = member(page, "events").arrayValue();
        const auto newest = member(page, "latest_seq").intValue();
        if (events == nullptr || !newest || *newest < latest) fail(program.label + ": events page was wrong");
        latest = *newest;

        const long number = 1 + (round * 7919) % count;
        char id[24];
        std::snprintf(id, sizeof id, "w_%010ld", number);
        const std::string markdown = "Round " + std::to_string(round);
        begin = Clock::now();
        const JSONValue updated = running.client->call(
            "set_notes",
            JSONValue::object({{"ref", JSONValue(std::string(id))}, {"markdown", JSONValue(markdown)}}));
        result.notes.add(Clock::now() - begin);
        const auto* notes = member(updated, "notes").stringValue();
        if (notes == nullptr || *notes != markdown) fail(program.label + ": notes were not set");
        lastNoted.emplace(id, markdown);
    }
    const auto passesDone = activityCalls(running.ghLog) - callsBefore;
    result.passes = passesDone / batchesPerPass;
    const auto memory = memoryOf(running.process->pid());
    result.rssEnd = memory.first;
    result.hwm = memory.second;
    if (result.passes < 1) fail(program.label + ": no poll pass ran while measuring");
    return result;
}

void soak(const std::vector<HostProgram>& programs, long count, double seconds, double sample) {
    const WatchStoreState state = seededState(count);
    std::vector<std::unique_ptr<RunningHost>> hosts;
    for (const auto& program : programs) hosts.push_back(std::make_unique<RunningHost>(program, state));
    std::printf("soak: %ld watches, every host at once, polled every second, sampled every %.0f s\n", count,
                sample);
    std::printf("%8s", "seconds");
    for (const auto& program : programs) std::printf(" | %14s RSS MB %8s", program.label.c_str(), "passes");
    std::printf(" | load average\n");
    const auto started = Clock::now();
    const long batchesPerPass = (count + 99) / 100;
    std::vector<std::int64_t> latest(programs.size(), 0);
    auto nextSample = started;
    for (;;) {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - started).count();
        if (now >= nextSample) {
            std::printf("%8.0f", elapsed);
            for (auto& running : hosts) {
                std::printf(" | %21.1f %8ld", memoryOf(running->process->pid()).first,
                            activityCalls(running->ghLog) / batchesPerPass);
            }
            std::printf(" | %s\n", loadAverage().c_str());
            std::fflush(stdout);
            nextSample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sample));
            if (elapsed >= seconds) break;
        }
        // An agent that keeps reading its events, as the helper's wait does.
        for (std::size_t index = 0; index < hosts.size(); ++index) {
            const JSONValue page = hosts[index]->client->call(
                "events", JSONValue::object({{"after", JSONValue(latest[index])}}));
            const auto newest = member(page, "latest_seq").intValue();
            if (!newest) fail(programs[index].label + ": events page was wrong");
            latest[index] = *newest;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

std::vector<long> parseCounts(const std::string& text) {
    std::vector<long> counts;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) counts.push_back(std::atol(item.c_str()));
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "api") {
        if (const char* log = std::getenv("WATCH_BENCH_GH_LOG")) {
            std::string arguments;
            for (int index = 1; index < argc; ++index) arguments += std::string(argv[index]) + " ";
            // The viewer call carries no ids; only activity calls are counted.
            if (arguments.find("ids[]=") != std::string::npos) {
                std::ofstream(log, std::ios::app) << "activity\n";
            }
        }
        return standInGh(argc, argv);
    }

    // For profiling a host by hand: writes the seeded store of COUNT watches into data home DIR.
    if (argc == 4 && std::string(argv[1]) == "seed") {
        JSONFileStore<WatchStoreState>(std::filesystem::path(argv[2]) / "Tarnwell" / "watches" /
                                       "watches.json")
            .save(seededState(std::atol(argv[3])));
        return 0;
    }

    // For profiling by hand: calls METHOD with PARAMS on the socket N times and prints each time.
    if (argc == 6 && std::string(argv[1]) == "call") {
        auto client = IPCClient::connect(argv[2], std::chrono::seconds(10));
        const JSONValue params = parseJSON(argv[4]);
        for (int index = 0; index < std::atoi(argv[5]); ++index) {
            const auto begin = Clock::now();
            client->call(argv[3], params);
            std::printf("%s %.1f ms\n", argv[3],
                        std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
        return 0;
    }

    std::vector<HostProgram> programs;
    std::vector<long> counts{100, 1000, 10000};
    double seconds = 20;
    int rounds = 1;
    std::optional<double> soakSeconds;
    double sample = 30;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string flag = argv[index];
        const std::string value = argv[index + 1];
        if (flag == "--host") {
            const auto equals = value.find('=');
            if (equals == std::string::npos) fail("--host wants LABEL=PATH");
            programs.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (flag == "--counts") {
            counts = parseCounts(value);
        } else if (flag == "--seconds") {
            seconds = std::atof(value.c_str());
        } else if (flag == "--rounds") {
            rounds = std::atoi(value.c_str());
        } else if (flag == "--soak") {
            soakSeconds = std::atof(value.c_str());
        } else if (flag == "--sample") {
            sample = std::atof(value.c_str());
        } else {
            fail("unknown option " + flag);
        }
    }
    if (programs.empty())
        programs.push_back({"this build", TARNWELL_BINARY_DIR "/tools/headless-host/headless-host"});

    if (soakSeconds) {
        soak(programs, counts.back(), *soakSeconds, sample);
        return 0;
    }

    std::printf(
        "Through the socket while the host polls every second; milliseconds as median / p95 / max.\n");
    std::printf("%-7s %-6s %-12s | %-22s | %-22s | %-22s | %-6s | %-26s | %s\n", "watches", "round", "host",
                "list", "events page", "set_notes", "passes", "RSS start -> end (peak) MB", "load average");
    for (const long count : counts) {
        const WatchStoreState state = seededState(count);
        for (int round = 1; round <= rounds; ++round) {
            for (const auto& program : programs) {
                auto result = measure(program, state, seconds);
                char memory[64];
                std::snprintf(memory, sizeof memory, "%.0f -> %.0f (%.0f)", result.rssStart, result.rssEnd,
                              result.hwm);
                std::printf("%-7ld %-6d %-12s | %-22s | %-22s | %-22s | %-6ld | %-26s | %s\n", count, round,
                            program.label.c_str(), result.list.summary().c_str(),
                            result.events.summary().c_str(), result.notes.summary().c_str(), result.passes,
                            memory, result.load.c_str());
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
