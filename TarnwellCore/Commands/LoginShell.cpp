#include "TarnwellCore/Commands/LoginShell.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

namespace tarnwell {

std::optional<std::string> userShellFromPasswordDatabase() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (!result || !result->pw_shell || result->pw_shell[0] == '\0') return std::nullopt;
    return std::string(result->pw_shell);
}

std::string loginShell(const std::map<std::string, std::string>& environment,
                       const std::optional<std::string>& passwordDatabaseShell) {
    if (auto shell = environment.find("SHELL"); shell != environment.end() && !shell->second.empty()) {
        return shell->second;
    }
    if (passwordDatabaseShell && !passwordDatabaseShell->empty()) return *passwordDatabaseShell;
    return "/bin/sh";
}

namespace {

std::string shellName(std::string_view shell) {
    return std::filesystem::path(shell).filename().string();
}

// Shells that take POSIX set options on their command line and get the prefix that switches job control
// off and gives SIGTERM back its effect.
bool knowsTheStartupForm(const std::string& name) {
    static constexpr std::array<std::string_view, 7> shells = {"zsh",  "bash", "sh",  "ksh",
                                                               "mksh", "dash", "yash"};
    return std::find(shells.begin(), shells.end(), name) != shells.end();
}

// Shells that complain on standard error about the missing terminal even with job control switched off
// on the command line.
bool complainsWithoutATerminal(const std::string& name) {
    return name == "bash" || name == "mksh";
}

}  // namespace

std::string shellPrefixedScript(std::string_view commandLine, std::string_view shell) {
    static constexpr std::array<std::string_view, 6> posixShells = {"bash", "sh",   "ksh",
                                                                    "mksh", "dash", "yash"};
    const std::string name = shellName(shell);
    std::string script;
    if (name == "zsh") {
        script = "set +m; trap - TERM; ";
    } else {
        for (auto candidate : posixShells) {
            if (name == candidate) script = "set +m; trap 'exit 143' TERM; ";
        }
    }
    script.append(commandLine);
    return script;
}

CommandLaunchRequest loginShellRequest(const std::string& shell, std::string_view commandLine,
                                       const std::string& workingDirectory) {
    const std::string name = shellName(shell);
    CommandLaunchRequest request{shell, {"-l", "-i"}, workingDirectory};
    std::string script = shellPrefixedScript(commandLine, shell);
    // Before the start-up files: an interactive shell without a terminal otherwise tries job control
    // first and says on standard error that it cannot have it.
    if (knowsTheStartupForm(name)) request.arguments.push_back("+m");
    if (complainsWithoutATerminal(name)) {
        request.discardsStartupErrors = true;
        // On a line of its own: the shell reads a line whole before it runs any of it, so a syntax error
        // in the command line is reported only once standard error points at the output again.
        script.insert(0, "exec 2>&1\n");
    }
    request.arguments.push_back("-c");
    request.arguments.push_back(std::move(script));
    return request;
}

}  // namespace tarnwell
