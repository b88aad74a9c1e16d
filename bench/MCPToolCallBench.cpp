// One tools/call round trip: agent -> tarnwell-mcp -> app socket -> headless host -> back, over pipes and the
// Unix socket, with the real helper and host programs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffer;

    Child(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment) {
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
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("spawn");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }
    ~Child() {
        ::close(input);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(output);
    }
    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        if (::write(input, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write");
        }
    }
    std::string line() {
        for (;;) {
            auto position = buffer.find('\n');
            if (position != std::string::npos) {
                std::string result = buffer.substr(0, position);
                buffer.erase(0, position + 1);
                return result;
            }
            char chunk[65536];
            ssize_t count = ::read(output, chunk, sizeof chunk);
            if (count <= 0) throw std::runtime_error("end of output");
            buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }
};

void BM_ToolCallRoundTrip(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/tw-bench-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    {
        Child host({TARNWELL_BINARY_DIR "/tools/headless-host/headless-host", "--data-home", home}, {});
        const std::string ready = host.line();
        const std::string socket = ready.substr(ready.find(' ') + 1);
        Child helper({TARNWELL_BINARY_DIR "/Tarnwell.app/Contents/MacOS/tarnwell-mcp"},
                     {"TARNWELL_MCP_SOCKET=" + socket, "TARNWELL_MCP_NO_LAUNCH=1"});
        int id = 0;
        for (auto _ : state) {
            helper.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                        R"(,"method":"tools/call","params":{"name":"list_watches","arguments":{}}})");
            benchmark::DoNotOptimize(helper.line());
        }
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_ToolCallRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
