#include "tests/e2e/HeadlessHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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
#include "tests/support/BuiltPrograms.h"

namespace tarnwell::e2e {

namespace {

// The limit for one poll, not for a whole operation: a line that arrives in pieces gets it anew
// for each piece.
constexpr int answerTimeoutMilliseconds = 60'000;

}  // namespace

HeadlessHost::HeadlessHost(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
    : process_(
          [&] {
              std::vector<std::string> command{testing::headlessHostExecutable()};
              command.insert(command.end(), arguments.begin(), arguments.end());
              return command;
          }(),
          environment, {.error = testing::ChildProcess::Stream::inherit}) {
    // The host prints "ready " and its socket path once it listens; 6 is the length of that
    // prefix. Output that ends without a line reads as empty and throws as well.
    const std::string output = process_.readLine().value_or("");
    if (output.rfind("ready ", 0) != 0) throw std::runtime_error("the headless host did not start: " + output);
    socketPath_ = output.substr(6);
}

// Gives -1 when no status came within the limit. The destructor calls it again, so after an
// explicit stop both steps run a second time.
int HeadlessHost::stop() {
    process_.closeInput();
    // Closing its input stops it; the limit only keeps a broken host from hanging the test.
    return process_.waitStatus(std::chrono::minutes(5)).value_or(-1);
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
    // Marks it closed, so that the destructor does not close the number again after the system may
    // have given it to another file.
    descriptor_ = -1;
}

void SocketLines::send(const std::string& line) {
    std::string bytes = line + "\n";
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // One call may take only part of the bytes, so the loop goes on from the offset.
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end
        // the test process.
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
        // Looks in the buffer before reading, since one read can bring several lines: after
        // "A\nB\n" the first call returns A and the second returns B without touching the socket.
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
        // Pushes and responses to other ids do not stop the loop; they stay in the result in the
        // order they came.
        if (response != nullptr && response->find("id")->intValue() == id) return lines;
    }
}

JSONValue SocketLines::call(std::int64_t id, const std::string& method, const JSONValue& params) {
    request(id, method, params);
    const auto lines = until(id);
    const auto& response = *lines.back().find("response");
    if (const auto* error = response.find("error")) {
        // Does not stop the test: the caller goes on with a default value.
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
    // Opening the FIFO blocks until the held call has opened it for reading. Closing it with
    // nothing written then gives that call an end of file, which lets it finish.
    std::ofstream released(released_);
}

std::optional<std::string> SlowGlab::awaitStart() const {
    std::ifstream started(started_);
    std::string line;
    // Gives nothing when the writer closes the FIFO without writing.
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
        // The process name stands in parentheses and may itself hold spaces or a parenthesis, so
        // the fields are read after the last one: "42 (a) b) S 7" gives state S and parent 7. A
        // process that ended meanwhile leaves no text and is skipped.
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
        // A pidfd becomes readable when its process ends, which works for processes that are not
        // this one's children, where waitpid would not.
        const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (descriptor < 0) continue;  // already gone
        pollfd exited{descriptor, POLLIN, 0};
        const int ready = ::poll(&exited, 1, answerTimeoutMilliseconds);
        ::close(descriptor);
        // The limit holds for each process in turn, so several slow ones can take longer together.
        // An error from poll counts as not gone.
        if (ready <= 0) return false;
    }
    return true;
}

}  // namespace tarnwell::e2e
