// fake-tool: a test double for command-line tools run through the command runner.
//
// The scenario is a JSON file named by FAKE_TOOL_SCENARIO, or else "<argv[0]>.scenario.json", so a test can
// symlink this program as "glab" into a temporary directory and put the scenario beside it. It holds
//   { "log": "<path>",            optional; default "<scenario>.log"
//     "responses": [ { … }, … ],   the first call uses the first response, the second the second, …
//     "byArgument": { "<argument>": { … }, … } }
//                                  optional; a call that has one of these arguments among its own gets
//                                  that response and takes none of "responses", so calls made in
//                                  parallel, in no fixed order, can be answered
// Numbered calls are counted in "<scenario>.count"; a test that replaces the scenario between calls
// removes that file to start again from the first response.
// Each call appends one JSON line {"arguments": [...], "stdin": "..."} to the log. A response may hold:
//   "expectArguments": [...]   fail with status 98 and a message when the arguments differ
//   "ignoreSIGTERM": true      SIGTERM only writes "SIGTERM" to the log
//   "closeStdin": true         close standard input without reading it
//   "notify": "<path>"         write "ready\n" to this path (for instance a FIFO the test waits on)
//   "echoStdin": true          copy standard input to standard output
//   "stdout", "stderr": text   written after the echo; "stdoutFile": path, its contents written too
//   "stdoutBytes": number      that many more bytes of standard output (a flood), after "stdout"
//   "stderrBytes": number      that many bytes of "é" filler on standard error before "stderr"
//   "leaveGrandchild": "<path>" before "notify", start a grandchild that ignores SIGTERM, holds no pipe
//                              of ours and sleeps 10 minutes; its process id is written to the path
//   "dripSeconds": number      after everything else, write one byte to standard output every that many
//                              seconds, for ever
//   "backgroundHolder": true   leave a child that keeps standard output and error open until nobody reads
//                              them any more (at most 60 seconds)
//   "sleepSeconds": number     sleep before ending
//   "killSignal": number       end by raising this signal
//   "exitCode": number         exit status (default 0)
// A call beyond the last response exits with status 97.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

std::string logPath;

[[noreturn]] void fail(int status, const std::string& message) {
    std::string text = "fake-tool: " + message + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
    _exit(status);
}

void writeAll(int fd, const std::string& data) {
    std::size_t offset = 0;
    while (offset < data.size()) {
        const ssize_t n = write(fd, data.data() + offset, data.size() - offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the reader went away
        }
        offset += static_cast<std::size_t>(n);
    }
}

std::string readAll(int fd) {
    std::string data;
    char buffer[65536];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// Appends to a file under an exclusive lock, so parallel calls never interleave their lines.
void appendLocked(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) fail(96, "cannot open log " + path + ": " + std::strerror(errno));
    flock(fd, LOCK_EX);
    writeAll(fd, text);
    close(fd);
}

// Counts calls across processes; returns the index of this call.
std::size_t nextCallIndex(const std::string& counterPath) {
    const int fd = open(counterPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail(96, "cannot open counter " + counterPath + ": " + std::strerror(errno));
    flock(fd, LOCK_EX);
    const std::string text = readAll(fd);
    const std::size_t index = text.empty() ? 0 : std::stoul(text);
    const std::string next = std::to_string(index + 1);
    lseek(fd, 0, SEEK_SET);
    (void)!ftruncate(fd, 0);
    writeAll(fd, next);
    close(fd);
    return index;
}

extern "C" void onSIGTERM(int) {
    if (logPath.empty()) return;
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "SIGTERM\n", 8);
        close(fd);
    }
}

// Writes `count` bytes of `pattern` repeated (the last repetition cut short).
void writeFilled(int fd, std::size_t count, const std::string& pattern) {
    std::string block;
    while (block.size() < 65536) block += pattern;
    while (count > 0) {
        const std::size_t length = std::min(count, block.size());
        writeAll(fd, block.substr(0, length));
        count -= length;
    }
}

// A helper the tool started that outlives it unless its whole process group is ended.
void leaveGrandchild(const std::string& pidPath) {
    const pid_t pid = fork();
    if (pid < 0) fail(96, "fork failed");
    if (pid == 0) {
        signal(SIGTERM, SIG_IGN);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        sleep(600);
        _exit(0);
    }
    std::ofstream(pidPath) << pid << "\n";
}

// Keeps the inherited standard output and error open until the reader closes them.
void leaveBackgroundHolder() {
    const pid_t pid = fork();
    if (pid != 0) return;
    pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    poll(fds, 2, 60'000);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioPath;
    if (const char* fromEnvironment = std::getenv("FAKE_TOOL_SCENARIO");
        fromEnvironment && *fromEnvironment) {
        scenarioPath = fromEnvironment;
    } else {
        scenarioPath = std::string(argv[0]) + ".scenario.json";
    }
    std::ifstream scenarioFile(scenarioPath);
    if (!scenarioFile) fail(96, "cannot read scenario " + scenarioPath);
    json scenario;
    try {
        scenario = json::parse(scenarioFile);
    } catch (const std::exception& error) {
        fail(96, std::string("bad scenario: ") + error.what());
    }
    logPath = scenario.value("log", scenarioPath + ".log");

    std::vector<std::string> arguments(argv + 1, argv + argc);
    const json byArgument = scenario.value("byArgument", json::object());
    const auto matched = std::find_if(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return byArgument.contains(argument);
    });
    std::size_t index = 0;
    bool answered = true;
    json response;
    if (matched != arguments.end()) {
        response = byArgument[*matched];
    } else {
        index = nextCallIndex(scenarioPath + ".count");
        const json responses = scenario.value("responses", json::array());
        answered = index < responses.size();
        response = answered ? responses[index] : json::object();
    }

    if (response.value("ignoreSIGTERM", false)) {
        struct sigaction action {};
        action.sa_handler = onSIGTERM;
        sigaction(SIGTERM, &action, nullptr);
    }

    std::string input;
    if (response.value("closeStdin", false)) {
        close(STDIN_FILENO);
    } else {
        input = readAll(STDIN_FILENO);
    }
    json call = {{"arguments", arguments}, {"stdin", input}};
    appendLocked(logPath, call.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");

    if (!answered) {
        fail(97, "unexpected call " + std::to_string(index + 1) + ": " + json(arguments).dump());
    }
    if (response.contains("expectArguments") && response["expectArguments"] != json(arguments)) {
        fail(98, "expected arguments " + response["expectArguments"].dump() + " but got " +
                     json(arguments).dump());
    }
    if (response.contains("leaveGrandchild")) {
        leaveGrandchild(response["leaveGrandchild"].get<std::string>());
    }
    if (response.contains("notify")) {
        appendLocked(response["notify"].get<std::string>(), "ready\n");
    }
    if (response.value("echoStdin", false)) {
        writeAll(STDOUT_FILENO, input);
    }
    writeAll(STDOUT_FILENO, response.value("stdout", ""));
    if (response.contains("stdoutFile")) {
        std::ifstream file(response["stdoutFile"].get<std::string>(), std::ios::binary);
        std::ostringstream contents;
        contents << file.rdbuf();
        writeAll(STDOUT_FILENO, contents.str());
    }
    if (response.contains("stdoutBytes")) {
        writeFilled(STDOUT_FILENO, response["stdoutBytes"].get<std::size_t>(), "x");
    }
    if (response.contains("stderrBytes")) {
        writeFilled(STDERR_FILENO, response["stderrBytes"].get<std::size_t>(), "é");
    }
    writeAll(STDERR_FILENO, response.value("stderr", ""));
    if (response.value("backgroundHolder", false)) {
        leaveBackgroundHolder();
    }
    if (response.contains("sleepSeconds")) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration<double>(response["sleepSeconds"].get<double>());
        // A signal handler interrupts sleep_for's nanosleep; keep sleeping until the time is up.
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_until(until);
        }
    }
    if (response.contains("dripSeconds")) {
        const auto interval = std::chrono::duration<double>(response["dripSeconds"].get<double>());
        while (true) {
            writeAll(STDOUT_FILENO, ".");
            std::this_thread::sleep_for(interval);
        }
    }
    if (response.contains("killSignal")) {
        const int signalNumber = response["killSignal"].get<int>();
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
    return response.value("exitCode", 0);
}
