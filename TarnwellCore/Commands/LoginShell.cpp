#include "TarnwellCore/Commands/LoginShell.h"

#include <pwd.h>
#include <unistd.h>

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
    if (name == "bash" || name == "zsh") request.arguments.push_back("+m");
    if (name == "bash") {
        request.discardsStartupErrors = true;
        // On a line of its own: bash reads a line whole before it runs any of it, so a syntax error in
        // the command line is reported only once standard error points at the output again.
        script.insert(0, "exec 2>&1\n");
    }
    request.arguments.push_back("-c");
    request.arguments.push_back(std::move(script));
    return request;
}

}  // namespace tarnwell
