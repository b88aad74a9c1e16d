// Child processes spoken to over pipes, for the benchmarks that time whole programs (the helper, the
// headless host, `cat`, the C floor program).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarnwell::bench {

// A program started with this process's environment plus `extraEnvironment` (later entries win), with its
// standard input and output on pipes. Destruction closes its input and reaps it.
class ChildProcess {
  public:
    ChildProcess(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& line : environment) envp.push_back(line.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + arguments.front());
        }
    }
    ~ChildProcess() { wait(); }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(const std::string& bytes) {
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            const ssize_t count = ::write(input_, bytes.data() + offset, bytes.size() - offset);
            if (count <= 0) throw std::runtime_error("write to child failed");
            offset += static_cast<std::size_t>(count);
        }
    }
    void sendLine(const std::string& line) { send(line + "\n"); }

    // The next line without its line feed; nothing when the output ends or stays silent for 30 seconds.
    std::optional<std::string> line() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string result = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return result;
            }
            pollfd readable{output_, POLLIN, 0};
            if (::poll(&readable, 1, 30'000) <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t count = ::read(output_, chunk, sizeof chunk);
            if (count <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Closes the input and waits for the exit: the exit status, or -1.
    int wait() {
        closeInput();
        int status = -1;
        if (pid_ > 0) {
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// The headless host over a fresh data directory, serving the app's socket until destroyed.
class RunningHost {
  public:
    RunningHost() {
        std::string pattern = "/tmp/tw-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        home_ = pattern;
        host_.emplace(std::vector<std::string>{TARNWELL_BINARY_DIR "/tools/headless-host/headless-host",
                                               "--data-home", home_});
        const auto ready = host_->line();
        if (!ready || ready->rfind("ready ", 0) != 0) throw std::runtime_error("the host did not start");
        socket_ = ready->substr(6);
    }
    ~RunningHost() {
        host_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    const std::string& socketPath() const { return socket_; }
    const std::string& dataHome() const { return home_; }

  private:
    std::string home_;
    std::string socket_;
    std::optional<ChildProcess> host_;
};

// The helper that the benchmarks time: the built one, and the one named by TARNWELL_BENCH_BASELINE_HELPER
// (say, a copy built from the previous design) when that is set, timed beside it in the same run.
inline std::string builtHelper() {
    return TARNWELL_BINARY_DIR "/Tarnwell.app/Contents/MacOS/tarnwell-mcp";
}

inline std::optional<std::string> baselineHelper() {
    const char* path = std::getenv("TARNWELL_BENCH_BASELINE_HELPER");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

}  // namespace tarnwell::bench
