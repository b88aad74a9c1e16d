/*
 * Moves the test process into its own network namespace before main(), then lets each ForgeDouble
 * run a Python server as a child and point this process's environment at it. The constructor takes
 * the lock if the network is shared, writes the scenario, starts the child and waits for its
 * "ready" line before it touches the environment. From then on the two sides meet in files of one
 * directory: setScenario() replaces the scenario, and log() reads what the child appended. The
 * destructor puts back the values saved by setEnvironment(), then ends the child, then gives up
 * the lock.
 */
#include "tests/support/ForgeDouble.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {

namespace {

// Opens without O_CREAT, so the file must already exist, as the /proc entries do. The text goes
// out in one write because the kernel takes an ID map only as a single write; a short count is a
// failure.
bool writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool bringUpLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that the others survive the change. If reading fails,
    // the && below keeps made-up flags from being written.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// Runs before main(), while the process has one thread, as unshare requires for a user namespace.
bool enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) == 0) return bringUpLoopback();
    // Without root: a user namespace gives the capabilities inside it that binding port 443 needs.
    const uid_t uid = ::geteuid();
    // Both IDs are read before unshare: inside a new user namespace without a map they would read
    // as the overflow ID.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // Without privileges the kernel refuses a gid_map until setgroups is denied, so this must come
    // first.
    writeFile("/proc/self/setgroups", "deny");
    // With uid 1000 the line is "0 1000 1": ID 0 inside stands for 1000 outside, for a range of
    // one ID.
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return false;
    }
    return bringUpLoopback();
}

const bool inPrivateNetwork = enterPrivateNetwork();

}  // namespace

bool ForgeDouble::canListen() {
    // In the shared network, port 443 is below 1024 and so normally needs root.
    return inPrivateNetwork || ::geteuid() == 0;
}

ForgeDouble::ForgeDouble(const JSONValue& scenario) {
    // The lock belongs to the open descriptor and lasts until the destructor closes it. O_CLOEXEC
    // keeps started programs from inheriting it and holding it longer.
    if (!inPrivateNetwork) {
        // Shared network: one test at a time on port 443, across every program and worktree on the machine.
        lockFD_ = ::open("/tmp/tarnwell-forge-double-443.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFD_ < 0 || ::flock(lockFD_, LOCK_EX) != 0) throw std::runtime_error("cannot lock port 443");
    }

    directory_ = temporary_.path();
    for (const char* sub : {"config", "tmp", "state", "cache", "data"})
        std::filesystem::create_directory(directory_ / sub);
    // The temporary stream closes at the end of this statement, so the whole scenario is on disk
    // before the child starts.
    std::ofstream(directory_ / "scenario.json") << writeJSON(scenario, JSONStyle::helperLine);

    const std::string script = std::string(TARNWELL_SOURCE_DIR) + "/tools/forge-double/forge_double.py";
    process_.emplace(std::vector<std::string>{"python3", script, "--dir", directory_.string(), "--scenario",
                                              (directory_ / "scenario.json").string(), "--log",
                                              (directory_ / "log.jsonl").string()},
                     std::map<std::string, std::string>{},
                     testing::ChildProcess::Options{.input = testing::ChildProcess::Stream::null,
                                                    .error = testing::ChildProcess::Stream::inherit,
                                                    .searchPath = true,
                                                    .endSignal = SIGTERM});
    // The double prints "ready" once it listens; end of file means it died (its error output says why).
    std::optional<std::string> line;
    // Other output before "ready" is skipped. The five minutes apply to each line, not to the
    // whole start.
    while ((line = process_->readLine(std::chrono::minutes(5))) && *line != "ready") {
    }
    if (!line) throw std::runtime_error("the forge double did not start");

    setEnvironment("GH_HOST", "localhost");
    setEnvironment("GH_ENTERPRISE_TOKEN", "forge-double-token");
    setEnvironment("SSL_CERT_FILE", (directory_ / "cert.pem").string());
    setEnvironment("GH_CONFIG_DIR", (directory_ / "config").string());
    setEnvironment("TMPDIR", (directory_ / "tmp").string());
    setEnvironment("XDG_STATE_HOME", (directory_ / "state").string());
    setEnvironment("XDG_CACHE_HOME", (directory_ / "cache").string());
    setEnvironment("XDG_DATA_HOME", (directory_ / "data").string());
    setEnvironment("GH_NO_UPDATE_NOTIFIER", "1");
    setEnvironment("GH_PROMPT_DISABLED", "1");
    for (const char* name :
         {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN_FILE", "GITHUB_ENTERPRISE_TOKEN", "GH_REPO"}) {
        ::unsetenv(name);
    }
}

void ForgeDouble::setEnvironment(const char* name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name);
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. An unset variable is saved as nullopt, which keeps it apart from one set to an empty
    // string.
    savedEnvironment_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ForgeDouble::~ForgeDouble() {
    // Newest first, so a variable set twice ends at its oldest value: unset, then "a", then "b"
    // saves nullopt and "a", and undoing gives "a", then unset.
    for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
    // The child goes before the lock, so the next test does not get the lock while this double
    // still holds the port.
    process_.reset();
    if (lockFD_ >= 0) ::close(lockFD_);
}

void ForgeDouble::setScenario(const JSONValue& scenario) {
    // Renamed into place, so the double never reads half a file.
    const auto next = directory_ / "scenario.json.next";
    {
        // The inner scope closes the file before the rename. Both names are in one directory, so
        // the rename swaps them in a single step and a reader finds either the old scenario or the
        // new one.
        std::ofstream file(next);
        file << writeJSON(scenario, JSONStyle::helperLine);
        if (!file.flush()) throw std::runtime_error("cannot write the scenario");
    }
    std::filesystem::rename(next, directory_ / "scenario.json");
}

std::vector<JSONValue> ForgeDouble::log() const {
    std::vector<JSONValue> entries;
    // Each call reads the file from its start. A file that does not exist yet gives an empty list.
    std::ifstream file(directory_ / "log.jsonl");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty()) entries.push_back(parseJSON(line));
    }
    return entries;
}

std::vector<std::string> ForgeDouble::operations() const {
    std::vector<std::string> result;
    for (const auto& entry : log()) {
        // Entries without an "operation", such as pure effects, are left out, so positions here
        // need not match those in log(). The value must be a string.
        if (const auto* op = entry.find("operation")) result.push_back(*op->stringValue());
    }
    return result;
}

std::vector<JSONValue> ForgeDouble::effects() const {
    std::vector<JSONValue> result;
    for (const auto& entry : log()) {
        if (entry.find("effect") != nullptr) result.push_back(entry);
    }
    return result;
}

}  // namespace tarnwell
