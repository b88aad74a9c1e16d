#include "TarnwellCore/Update/Relauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

extern char** environ;

namespace tarnwell {

namespace {

[[noreturn]] void throwSpawnError(int code) {
    // glibc returns errno values; anything else is reported as an input/output error.
    if (code <= 0 || code > 4095) code = EIO;
    throw std::system_error(code, std::generic_category(), "The new app couldn't be started");
}

// Runs a clean-up on every path out of a scope.
template <class F>
class ScopeExit {
  public:
    explicit ScopeExit(F function) : function_(std::move(function)) {}
    ~ScopeExit() { function_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F function_;
};

}  // namespace

const std::string Relauncher::waitScript =
    "t(){ { read -r s < \"/proc/$1/stat\"; } 2>/dev/null || return 0; s=${s##*\") \"}; set -- $s; "
    "[ \"$1\" = Z ] && return 0; shift 19; echo \"$1\"; }; "
    "s=$(t \"$1\"); while [ -n \"$s\" ] && [ \"$(t \"$1\")\" = \"$s\" ]; do /bin/sleep 0.2; done; "
    "shift; exec \"$@\"";

const std::vector<std::string>& Relauncher::passedEnvironmentNames() {
    static const std::vector<std::string> names{"CFFIXED_USER_HOME", "TARNWELL_UPDATE_FEED"};
    return names;
}

Relauncher::Relauncher(std::string opener, std::map<std::string, std::string> environment, Spawn spawn)
    : opener_(std::move(opener)), environment_(std::move(environment)), spawn_(std::move(spawn)) {}

std::filesystem::path Relauncher::executable(const std::filesystem::path& app) {
    return app / "Contents" / "MacOS" / "Tarnwell";
}

std::vector<std::string> Relauncher::arguments(const std::filesystem::path& app, pid_t processID) const {
    std::vector<std::string> arguments{"-c", waitScript, "sh", std::to_string(processID), opener_};
    for (const auto& name : passedEnvironmentNames()) {
        const auto found = environment_.find(name);
        if (found != environment_.end()) arguments.push_back(name + "=" + found->second);
    }
    arguments.push_back(executable(app).string());
    return arguments;
}

void Relauncher::relaunch(const std::filesystem::path& app, pid_t processID) {
    spawn_(shell, arguments(app, processID));
}

void Relauncher::spawnDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    spawnDetachedProcess(executable, arguments);
}

pid_t Relauncher::spawnDetachedProcess(const std::string& executable,
                                       const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int code = posix_spawn_file_actions_init(&actions); code != 0) throwSpawnError(code);
    const ScopeExit actionsGuard([&] { posix_spawn_file_actions_destroy(&actions); });
    posix_spawnattr_t attributes;
    if (const int code = posix_spawnattr_init(&attributes); code != 0) throwSpawnError(code);
    const ScopeExit attributesGuard([&] { posix_spawnattr_destroy(&attributes); });

    const char* home = std::getenv("HOME");
    const std::string workingDirectory = home != nullptr && home[0] == '/' ? home : "/";
    int code = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (code == 0) code = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (code == 0) code = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (code == 0) code = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (code == 0) code = posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    if (code != 0) throwSpawnError(code);

    sigset_t signals;
    sigemptyset(&signals);
    code = posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    if (code == 0) code = posix_spawnattr_setsigdefault(&attributes, &signals);
    if (code == 0) {
        code = posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    }
    if (code != 0) throwSpawnError(code);

    pid_t child = 0;
    code = ::posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ);
    if (code != 0) throwSpawnError(code);
    return child;
}

}  // namespace tarnwell
