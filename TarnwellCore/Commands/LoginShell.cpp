#include "TarnwellCore/Commands/LoginShell.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <vector>

#include "TarnwellCore/Support/ShellQuoting.h"
#include "TarnwellCore/Support/UserAccount.h"

namespace tarnwell {

std::optional<std::string> userShellFromPasswordDatabase() {
    auto entry = UserAccount::passwordEntry();
    return entry ? std::move(entry->shell) : std::nullopt;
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

bool isOneOf(const std::string& name, std::initializer_list<std::string_view> shells) {
    return std::find(shells.begin(), shells.end(), name) != shells.end();
}

// Shells that take POSIX set options on their command line and get the prefix that switches job control
// off and gives SIGTERM back its effect.
bool isPOSIXFamily(const std::string& name) {
    return isOneOf(name, {"bash", "sh", "ksh", "mksh", "dash", "yash"});
}

// Shells that say things of their own in an interactive session even without job control (job numbers,
// "logout", terminal resets), and so run the command in a subshell.
bool talksWhenInteractive(const std::string& name) {
    return isOneOf(name, {"bash", "ksh", "mksh"});
}

// Shells that complain on standard error about the missing terminal even with job control switched off
// on the command line.
bool complainsWithoutATerminal(const std::string& name) {
    return name == "bash" || name == "mksh";
}

// A word no start-up file writes by chance.
std::string freshBeginMarker() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr char digits[] = "0123456789abcdef";
    std::string marker = "tarnwell-command-begins-";
    for (int index = 0; index < 24; ++index) marker += digits[random() % 16];
    return marker;
}

}  // namespace

std::string shellPrefixedScript(std::string_view commandLine, std::string_view shell,
                                std::string_view beginMarker) {
    const std::string name = shellName(shell);
    const std::string announce = "echo " + std::string(beginMarker) + "; ";
    if (name == "zsh") return "set +m; trap - TERM; " + announce + std::string(commandLine);
    if (name == "fish") return announce + std::string(commandLine);
    if (!isPOSIXFamily(name)) return std::string(commandLine);
    std::string script = "set +m; trap 'exit 143' TERM; " + announce;
    if (talksWhenInteractive(name)) {
        // The shell reads the command line only when the subshell runs it, so a syntax error in it is
        // reported there, on the output, like every other error of the command.
        // ksh gives a child that a signal ended the status 256 + the signal; the shell exits with the
        // 128 + the signal that the others give.
        script += "( eval " + shellQuoted(commandLine) + " ) 2>&1; exit $(( $? > 255 ? $? - 128 : $? ))";
    } else {
        script.append(commandLine);
    }
    return script;
}

CommandLaunchRequest loginShellRequest(const std::string& shell, std::string_view commandLine,
                                       const std::string& workingDirectory) {
    const std::string name = shellName(shell);
    CommandLaunchRequest request{shell, {"-l", "-i"}, workingDirectory};
    // Before the start-up files: an interactive shell without a terminal otherwise tries job control
    // first and says on standard error that it cannot have it.
    if (isPOSIXFamily(name) || name == "zsh") request.arguments.push_back("+m");
    request.discardsStartupErrors = complainsWithoutATerminal(name);
    if (name == "fish") request.environmentFallbacks = {"TERM=dumb"};
    const bool announces = isPOSIXFamily(name) || name == "zsh" || name == "fish";
    const std::string marker = announces ? freshBeginMarker() : std::string();
    if (announces) request.beginMarker = marker + "\n";
    request.arguments.push_back("-c");
    request.arguments.push_back(shellPrefixedScript(commandLine, shell, marker));
    return request;
}

}  // namespace tarnwell
