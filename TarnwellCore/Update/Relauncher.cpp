/*
 * Builds the command line for a detached shell that waits for a process to end and then starts the
 * app. `relaunch` hands the wait script and its arguments to the spawn function given at
 * construction, by default `spawnDetached`, so the waiting happens in the child and the caller is
 * free to exit.
 */
#include "TarnwellCore/Update/Relauncher.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "TarnwellCore/Support/Spawner.h"

namespace tarnwell {

// The process name in the stat line may itself contain spaces and parentheses, so everything up to
// the last ") " is cut. What remains begins at field 3, the state; shifting by 19 brings field 22
// to `$1`. An empty result from `t` ends the wait.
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
    // After `-c` and the script, "sh" becomes `$0` and the id `$1`, so the script's `shift` leaves
    // the opener first for `exec`.
    std::vector<std::string> arguments{"-c", waitScript, "sh", std::to_string(processID), opener_};
    for (const auto& name : passedEnvironmentNames()) {
        const auto found = environment_.find(name);
        if (found != environment_.end()) arguments.push_back(name + "=" + found->second);
    }
    // Must come last: `env` takes NAME=VALUE words only ahead of the program.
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
    const char* home = std::getenv("HOME");
    // An unset, empty or relative HOME falls back to "/".
    const std::string workingDirectory = home != nullptr && home[0] == '/' ? home : "/";
    try {
        return Spawner(executable, arguments)
            .workingDirectory(workingDirectory)
            .session(Spawner::Session::leader)
            .spawn();
    } catch (const std::system_error& error) {
        // glibc returns errno values; anything else is reported as an input/output error.
        int code = error.code().value();
        if (code <= 0 || code > 4095) code = EIO;
        throw std::system_error(code, std::generic_category(), "The new app couldn't be started");
    }
}

}  // namespace tarnwell
