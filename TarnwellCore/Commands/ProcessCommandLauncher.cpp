#include "TarnwellCore/Commands/ProcessCommandLauncher.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "TarnwellCore/Commands/ProcessLaunchedCommand.h"
#include "TarnwellCore/Support/IOLoop.h"
#include "TarnwellCore/Support/Pipe.h"
#include "TarnwellCore/Support/Spawner.h"
#include "TarnwellCore/Support/SystemErrorText.h"

extern char** environ;

namespace tarnwell {

namespace {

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

// The process's environment as it is now, with each fallback "NAME=value" in place of a NAME that is
// missing or empty.
std::vector<std::string> environmentWithFallbacks(const std::vector<std::string>& fallbacks) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    for (const auto& fallback : fallbacks) {
        const auto equals = fallback.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string prefix = fallback.substr(0, equals + 1);
        auto existing = std::find_if(entries.begin(), entries.end(),
                                     [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (existing == entries.end()) {
            entries.push_back(fallback);
        } else if (existing->size() == prefix.size()) {
            *existing = fallback;
        }
    }
    return entries;
}

}  // namespace

ProcessCommandLauncher::LaunchError::LaunchError(CommandLaunchRequest request, int code)
    : Error("Couldn't start " + request.executable + " in " + request.workingDirectory + ": " +
            systemErrorText(code) + "."),
      request_(std::move(request)),
      code_(code) {}

std::shared_ptr<IOLoop> ProcessCommandLauncher::ioLoop() {
    std::lock_guard lock(mutex_);
    if (!ioLoop_) ioLoop_ = std::make_shared<IOLoop>("cmd-io");
    return ioLoop_;
}

std::shared_ptr<LaunchedCommand> ProcessCommandLauncher::launch(const CommandLaunchRequest& request) {
    try {
        // Before the spawn, so a child is never left without anyone to read its output.
        auto loop = ioLoop();
        Pipe pipe = Pipe::create();
        const auto output = Spawner::Stream::of(pipe.writeEnd.get());
        Spawner spawner(request.executable, request.arguments);
        spawner.standardOutput(output)
            .standardError(request.discardsStartupErrors ? Spawner::Stream::nullDevice(O_WRONLY) : output)
            .workingDirectory(request.workingDirectory)
            .session(Spawner::Session::leader);
        if (!request.environmentFallbacks.empty()) {
            spawner.environment(environmentWithFallbacks(request.environmentFallbacks));
        }
        const pid_t pid = spawner.spawn();
        pipe.writeEnd.reset();
        return std::make_shared<ProcessLaunchedCommand>(pid, std::move(pipe.readEnd), std::move(loop),
                                                        request.beginMarker);
    } catch (const std::system_error& error) {
        throw LaunchError(request, error.code().value());
    }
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
