/*
 * Starts a program with a merged environment and talks to it over three pipes, of which this
 * object keeps one end each. Lines go out through writeLine(), and closeInput() signals the end of
 * input. readLine() and readRestOfOutput() share one buffer, so bytes read past a line are kept
 * for the next call. The process ID doubles as state: wait() resets it to -1 once the child is
 * reaped, and the destructor kills only a child that still has one.
 */
#include "tests/support/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tarnwell::testing {

std::string helperExecutable() {
    return std::string(TARNWELL_BINARY_DIR) + "/Tarnwell.app/Contents/MacOS/tarnwell-mcp";
}

HelperProcess::HelperProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& removed) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string line(*entry);
        auto equals = line.find('=');
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        if (equals != std::string::npos) merged.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    // Removal comes before the additions, so a name in both `removed` and `environment` ends up
    // set.
    for (const auto& name : removed) merged.erase(name);
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> lines;
    for (const auto& [name, value] : merged) lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers refer into `lines`, which must be complete by now: growing it could move the
    // strings and leave them dangling.
    for (auto& line : lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentCopies(arguments);
    std::vector<char*> argv;
    for (auto& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // O_CLOEXEC keeps the child from inheriting the parent's ends. Holding a copy of in[1], it
    // would never see the end of its own input. The copies made by dup2 below do not carry the
    // flag.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // posix_spawn does not search PATH, so the first argument must be a path to the program, and
    // `arguments` must not be empty.
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Only the parent's ends remain open here. Were out[1] or err[1] still open, reads would never
    // reach end of file.
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
}

HelperProcess::~HelperProcess() {
    closeInput();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (error_ >= 0) ::close(error_);
}

void HelperProcess::writeLine(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // A pipe may take only part of the bytes: if 60 of 100 are accepted, the next round sends
        // the remaining 40.
        ssize_t count = ::write(input_, bytes.data() + offset, bytes.size() - offset);
        if (count <= 0) throw std::runtime_error("write to the helper failed");
        offset += static_cast<std::size_t>(count);
    }
}

void HelperProcess::closeInput() {
    // The -1 makes a second call, including the destructor's, do nothing.
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::optional<std::string> HelperProcess::readLine() {
    for (;;) {
        // The buffer is searched before any read: after a chunk "a\nb\nc", two calls return "a"
        // and "b" without reading, and "c" waits for its line feed.
        auto position = outputBuffer_.find('\n');
        if (position != std::string::npos) {
            std::string line = outputBuffer_.substr(0, position);
            outputBuffer_.erase(0, position + 1);
            return line;
        }
        pollfd descriptor{output_, POLLIN, 0};
        // The 60 seconds start anew with each wait for more bytes.
        if (::poll(&descriptor, 1, 60000) <= 0) return std::nullopt;
        char chunk[65536];
        ssize_t count = ::read(output_, chunk, sizeof chunk);
        if (count <= 0) return std::nullopt;
        outputBuffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::string HelperProcess::readRestOfOutput() {
    // Starts with what readLine() left over, including an unfinished last line, then blocks
    // without a time limit until the output ends.
    std::string rest = std::move(outputBuffer_);
    outputBuffer_.clear();
    char chunk[65536];
    ssize_t count = 0;
    while ((count = ::read(output_, chunk, sizeof chunk)) > 0)
        rest.append(chunk, static_cast<std::size_t>(count));
    return rest;
}

std::string HelperProcess::readError() {
    std::string text;
    char chunk[65536];
    ssize_t count = 0;
    while ((count = ::read(error_, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(count));
    return text;
}

int HelperProcess::wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    // The ID may be reused once the child is reaped, so it is forgotten here and the destructor
    // cannot kill a stranger.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    return 128 + WTERMSIG(status);
}

}  // namespace tarnwell::testing
