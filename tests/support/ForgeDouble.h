#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TarnwellCore/JSON/JSONValue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell {

// Runs tools/forge-double on 127.0.0.1:443 for one test and points gh at it through the environment of this
// process (which the command runner hands to gh): GH_HOST=localhost, a token for that Enterprise host, the
// double's throw-away certificate, and fresh configuration, cache and temporary folders so no schema answer
// or sign-in of another run leaks in.
//
// The test program moves itself into a network namespace of its own before main(), so every test (ctest runs
// each in its own process) has a port 443 of its own and gh cannot reach any real host. Where that is not
// allowed, tests take a lock file instead and run one at a time.
class ForgeDouble {
  public:
    // Whether the double can listen here; tests skip otherwise (not root and no namespace).
    static bool canListen();

    explicit ForgeDouble(const JSONValue& scenario);
    ~ForgeDouble();
    ForgeDouble(const ForgeDouble&) = delete;
    ForgeDouble& operator=(const ForgeDouble&) = delete;

    // Replaces the scenario; the double reads it again before its next answer. Nodes changed by mutations are
    // replaced too.
    void setScenario(const JSONValue& scenario);
    // The log file, one JSON line per entry, appended as requests arrive.
    std::filesystem::path logPath() const { return directory_ / "log.jsonl"; }

    // Every request and effect the double logged, in order.
    std::vector<JSONValue> log() const;
    // The "operation" of each logged request, in order.
    std::vector<std::string> operations() const;
    // The logged effects (merges, auto-merge changes).
    std::vector<JSONValue> effects() const;

  private:
    void setEnvironment(const char* name, const std::optional<std::string>& value);

    testing::TemporaryDirectory temporary_{"gh"};
    std::filesystem::path directory_;
    // Variables this double changed, with their earlier values, restored when it stops.
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    std::optional<testing::ChildProcess> process_;
    int lockFD_ = -1;
};

}  // namespace tarnwell
