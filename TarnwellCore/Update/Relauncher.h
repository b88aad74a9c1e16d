#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TarnwellCore/Update/Relaunching.h"

namespace tarnwell {

// Starts the installed app once the running process is gone: a detached shell waits until the process with
// the given id has exited (or the id names another process), then execs the opener, which starts
// <bundle>/Contents/MacOS/Tarnwell with the update variables passed on.
class Relauncher : public Relaunching {
  public:
    using Spawn =
        std::function<void(const std::string& executable, const std::vector<std::string>& arguments)>;

    static constexpr const char* shell = "/bin/sh";
    static constexpr const char* defaultOpener = "/usr/bin/env";
    // Reads the start time (field 22 of /proc/<pid>/stat) every 0.2 s; the process counts as gone when the
    // file is missing, the start time differs or the process is a zombie. Then drops the id and execs the
    // rest of its arguments.
    static const std::string waitScript;
    static const std::vector<std::string>& passedEnvironmentNames();

    Relauncher(std::string opener, std::map<std::string, std::string> environment,
               Spawn spawn = spawnDetached);

    void relaunch(const std::filesystem::path& app, pid_t processID) override;

    // "-c", the script, "sh", the id, the opener, NAME=VALUE for each passed variable that is set (empty
    // values included), then the app's executable.
    std::vector<std::string> arguments(const std::filesystem::path& app, pid_t processID) const;

    // The executable inside a bundle.
    static std::filesystem::path executable(const std::filesystem::path& app);

    // Starts a program in a new session with default signal handling, an empty signal mask, standard streams
    // on /dev/null, no other inherited descriptors and $HOME as working folder, without waiting for it.
    // Throws std::system_error with the failing step's code.
    static void spawnDetached(const std::string& executable, const std::vector<std::string>& arguments);
    // The same, returning the child's id so that a caller that outlives it can reap it.
    static pid_t spawnDetachedProcess(const std::string& executable,
                                      const std::vector<std::string>& arguments);

  private:
    std::string opener_;
    std::map<std::string, std::string> environment_;
    Spawn spawn_;
};

}  // namespace tarnwell
