#include "tests/e2e/HeadlessHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/JSON/JSONReader.h"

extern char** environ;

namespace tarnwell::e2e {

namespace {

constexpr int answerTimeoutMilliseconds = 60'000;

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = "/tmp/tw-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

HeadlessHost::HeadlessHost(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> environmentLines;
    for (const auto& [name, value] : merged) environmentLines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& line : environmentLines) envp.push_back(line.data());
    envp.push_back(nullptr);

    std::vector<std::string> argumentLines{std::string(TARNWELL_BINARY_DIR) +
                                           "/tools/headless-host/headless-host"};
    argumentLines.insert(argumentLines.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentLines) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int inputPipe[2];
    int outputPipe[2];
    if (::pipe2(inputPipe, O_CLOEXEC) != 0 || ::pipe2(outputPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(inputPipe[0]);
    ::close(outputPipe[1]);
    input_ = inputPipe[1];
    if (spawned != 0) {
        ::close(outputPipe[0]);
        throw std::runtime_error("cannot start the headless host");
    }
    std::string output;
    char buffer[256];
    while (output.find('\n') == std::string::npos) {
        const ssize_t count = ::read(outputPipe[0], buffer, sizeof buffer);
        if (count <= 0) break;
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(outputPipe[0]);
    if (output.rfind("ready ", 0) != 0)
        throw std::runtime_error("the headless host did not start: " + output);
    socketPath_ = output.substr(6, output.find('\n') - 6);
}

int HeadlessHost::stop() {
    if (pid_ <= 0) return -1;
    ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

HeadlessHost::~HeadlessHost() {
    stop();
}

SocketLines::SocketLines(const std::string& socketPath)
    : descriptor_(LineConnection::connect(socketPath, std::chrono::seconds(10))) {}

SocketLines::~SocketLines() {
    close();
}

void SocketLines::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void SocketLines::send(const std::string& line) {
    std::string bytes = line + "\n";
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t count = ::send(descriptor_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (count <= 0) throw std::runtime_error("send failed");
        offset += static_cast<std::size_t>(count);
    }
}

void SocketLines::request(std::int64_t id, const std::string& method, const JSONValue& params) {
    std::string line = IPCEnvelope{IPCRequest{id, method, params}}.encodeLine();
    line.pop_back();  // send() adds the line feed
    send(line);
}

JSONValue SocketLines::next() {
    while (true) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return parseJSON(line);
        }
        pollfd descriptor{descriptor_, POLLIN, 0};
        if (::poll(&descriptor, 1, answerTimeoutMilliseconds) <= 0)
            throw std::runtime_error("no answer in time");
        char chunk[65536];
        const ssize_t count = ::read(descriptor_, chunk, sizeof chunk);
        if (count <= 0) throw std::runtime_error("the host closed the connection");
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::vector<JSONValue> SocketLines::until(std::int64_t id) {
    std::vector<JSONValue> lines;
    while (true) {
        lines.push_back(next());
        const auto* response = lines.back().find("response");
        if (response != nullptr && response->find("id")->intValue() == id) return lines;
    }
}

JSONValue SocketLines::call(std::int64_t id, const std::string& method, const JSONValue& params) {
    request(id, method, params);
    const auto lines = until(id);
    const auto& response = *lines.back().find("response");
    if (const auto* error = response.find("error")) {
        ADD_FAILURE() << method << " failed: " << *error->find("message")->stringValue();
        return JSONValue();
    }
    const auto* result = response.find("result");
    return result != nullptr ? *result : JSONValue();
}

SlowGlab::SlowGlab(const std::string& home, Ending ending) {
    const std::filesystem::path tools = std::filesystem::path(home) / "bin";
    std::filesystem::create_directories(tools);
    path_ = (tools / "glab").string();
    std::filesystem::create_symlink(
        std::filesystem::path(TARNWELL_BINARY_DIR) / "tools" / "fake-tool" / "fake-tool", path_);
    started_ = (tools / "started").string();
    if (::mkfifo(started_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << started_ << " failed";
    if (ending == Ending::sleep) {
        std::ofstream(tools / "glab.scenario.json")
            << R"({"responses": [{"notify": ")" << started_ << R"(", "sleepSeconds": 300}]})";
        return;
    }
    // The held call reads its output from a FIFO, which blocks it until the test opens the other end.
    released_ = (tools / "released").string();
    if (::mkfifo(released_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << released_ << " failed";
    std::ofstream(tools / "glab.scenario.json")
        << R"({"responses": [{"notify": ")" << started_ << R"(", "stdoutFile": ")" << released_
        << R"(", "stderr": "glab: the forge went away\n", "exitCode": 1}]})";
}

void SlowGlab::release() const {
    if (released_.empty()) return;
    std::ofstream released(released_);
}

std::optional<std::string> SlowGlab::awaitStart() const {
    std::ifstream started(started_);
    std::string line;
    if (!std::getline(started, line)) return std::nullopt;
    return line;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

bool waitUntilGone(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (descriptor < 0) continue;  // already gone
        pollfd exited{descriptor, POLLIN, 0};
        const int ready = ::poll(&exited, 1, answerTimeoutMilliseconds);
        ::close(descriptor);
        if (ready <= 0) return false;
    }
    return true;
}

}  // namespace tarnwell::e2e
