#include "TarnwellCore/Commands/ProcessCommandLauncher.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TarnwellCore/Commands/ProcessLaunchedCommand.h"

extern char** environ;

namespace tarnwell {

namespace {

std::string describeErrno(int code) {
    const char* text = strerrordesc_np(code);
    return text ? text : "Unknown error " + std::to_string(code);
}

// The spawn's own resources, released whatever the outcome.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The pid, or the error number of the failed spawn.
int spawn(const CommandLaunchRequest& request, int outputFD, pid_t& pid) {
    SpawnSetup setup;
    int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, outputFD, STDOUT_FILENO);
    if (rc == 0) {
        rc = request.discardsStartupErrors
                 ? posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0)
                 : posix_spawn_file_actions_adddup2(&setup.actions, outputFD, STDERR_FILENO);
    }
    if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.workingDirectory.c_str());
    // After the redirections, so the child keeps exactly 0, 1 and 2: none of the app's sockets, log files
    // or the pipe's read end leak into commands that may run for hours.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc != 0) return rc;

    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t mask;
    sigemptyset(&mask);
    rc = posix_spawnattr_setflags(&setup.attributes,
                                  POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &mask);
    if (rc != 0) return rc;

    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(request.executable.c_str()));
    for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    return posix_spawn(&pid, request.executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                       environ);
}

// Whether /proc lists a process of the group that has not exited. Exited members that nobody reaped yet
// (zombies) keep the group signalable, but nothing is left in them to wait for. nullopt when /proc cannot
// be read.
std::optional<bool> groupHasLiveMember(pid_t processGroupID) {
    DIR* proc = opendir("/proc");
    if (!proc) return std::nullopt;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        std::ifstream file(std::string("/proc/") + name + "/stat");
        std::string stat;
        if (!file || !std::getline(file, stat)) continue;
        // "pid (comm) state ppid pgrp …"; comm may hold spaces and parentheses, so read after the last ')'.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        long group = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3) continue;
        if (group == processGroupID && state != 'Z' && state != 'X' && state != 'x') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

ProcessCommandLauncher::LaunchError::LaunchError(CommandLaunchRequest request, int code)
    : Error("Couldn't start " + request.executable + " in " + request.workingDirectory + ": " +
            describeErrno(code) + "."),
      request_(std::move(request)),
      code_(code) {}

std::shared_ptr<LaunchedCommand> ProcessCommandLauncher::launch(const CommandLaunchRequest& request) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw LaunchError(request, errno);
    pid_t pid = 0;
    int rc = spawn(request, fds[1], pid);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw LaunchError(request, rc);
    }
    return std::make_shared<ProcessLaunchedCommand>(pid, fds[0]);
}

void ProcessCommandLauncher::signalGroup(std::int32_t processGroupID, int signal) {
    if (processGroupID <= 1) return;
    kill(-processGroupID, signal);
}

bool ProcessCommandLauncher::isGroupAlive(std::int32_t processGroupID) {
    if (processGroupID < 2) return false;
    if (kill(-processGroupID, 0) != 0) return errno == EPERM;
    return groupHasLiveMember(processGroupID).value_or(true);
}

}  // namespace tarnwell
