// The headless host and the helper, for the benchmarks that time whole programs (the helper, the headless
// host, `cat`, the C floor program).
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/BuiltPrograms.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::bench {

// How the benchmarks start the programs they time: standard input and output on pipes, standard error on
// the benchmark's; when the handle goes, the program's input is closed and it may end by itself.
inline testing::ChildProcess::Options timedProgram() {
    testing::ChildProcess::Options options;
    options.error = testing::ChildStream::inherit;
    options.exitGrace = std::chrono::seconds(30);
    return options;
}

// The headless host over a fresh data directory, serving the app's socket until destroyed.
class RunningHost {
  public:
    RunningHost() : host_({testing::headlessHostExecutable(), "--data-home", home_.path().string()}, {}, timedProgram()) {
        const auto ready = host_.readLine(std::chrono::seconds(30));
        if (!ready || ready->rfind("ready ", 0) != 0) throw std::runtime_error("the host did not start");
        socket_ = ready->substr(6);
    }

    const std::string& socketPath() const { return socket_; }
    std::string dataHome() const { return home_.path().string(); }

  private:
    testing::TemporaryDirectory home_{"bench"};
    std::string socket_;
    testing::ChildProcess host_;
};

// The helper that the benchmarks time: the built one, and the one named by TARNWELL_BENCH_BASELINE_HELPER
// (say, a copy built from the previous design) when that is set, timed beside it in the same run.
inline std::string builtHelper() {
    return testing::helperExecutable();
}

inline std::optional<std::string> baselineHelper() {
    const char* path = std::getenv("TARNWELL_BENCH_BASELINE_HELPER");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

}  // namespace tarnwell::bench
