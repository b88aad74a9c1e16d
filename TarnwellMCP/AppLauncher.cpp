/*
 * Finds the desktop app and starts it as a process independent of the caller. An executable path
 * inside a bundle selects that bundle's app directly; otherwise fixed directories and then PATH
 * are searched for a bundle with the right identifier. The start forks twice, and a pipe carries
 * the errno of a failed step back to the caller. Launching reports success as an empty optional
 * and failure as a message.
 */
#include "TarnwellMCP/AppLauncher.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Model/Tarnwell.h"

namespace tarnwell::mcp::AppLauncher {

namespace {

std::string errnoText(int code) {
    const char* text = ::strerrordesc_np(code);
    if (text == nullptr) return fmt::format("Unknown error {}", code);
    return text;
}

// Keeps empty pieces: "a::b" gives "a", "" and "b", and an empty text gives one empty piece. The
// views point into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return pieces;
        text.remove_prefix(end + 1);
    }
}

std::string homeDirectory(const Environment& environment) {
    auto home = environment.find("HOME");
    if (home != environment.end() && !home->second.empty()) return home->second;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when there is no fixed limit, hence the fallback size. The strings of
    // the passwd entry live in this buffer, so the result must be copied out before it goes away.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr) {
        return "/";
    }
    return result->pw_dir;
}

bool isExecutableFile(const std::string& path) {
    std::error_code error;
    // Directories can carry the execute bit too, so the access check alone would accept them.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool isMatchingBundle(const std::string& bundlePath, std::string_view identifier) {
    auto found = bundleIdentifier(bundlePath);
    return found && *found == identifier && isExecutableFile(appExecutable(bundlePath));
}

std::optional<std::string> resolvedPath(const std::string& path) {
    // With a null second argument realpath allocates the result, which has to be released with
    // free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string notFoundMessage(const Environment& environment, std::string_view identifier) {
    auto directories = searchDirectories(environment);
    // Indexes three entries, so searchDirectories must keep returning at least that many.
    return fmt::format(
        "start -b {} failed: no {} with this bundle identifier in {}, {} or {}, and no {} on PATH inside one",
        identifier, bundleDirectoryName, directories[0], directories[1], directories[2], appExecutableName);
}

// Between fork and exec only async-signal-safe calls are allowed: the helper has other threads, whose locks
// may be held at the moment of the fork.
[[noreturn]] void reportAndExit(int reportDescriptor, int code) {
    // Nothing more can be done if this write fails. Leaving through _exit skips exit handlers and
    // stdio buffers inherited from the parent.
    [[maybe_unused]] auto ignored = ::write(reportDescriptor, &code, sizeof code);
    ::_exit(127);
}

[[noreturn]] void execDetached(int reportDescriptor, const char* program, char* const* arguments,
                               char* const* environment, const char* workingDirectory) {
    // A new session detaches the app from the helper's terminal and process group. A freshly
    // forked child leads no group, which setsid requires.
    if (::setsid() < 0) reportAndExit(reportDescriptor, errno);
    // The grandchild is not a session leader, so it never acquires a controlling terminal, and its parent
    // exits at once, so the app is never left as the helper's child.
    pid_t grandchild = ::fork();
    if (grandchild < 0) reportAndExit(reportDescriptor, errno);
    if (grandchild > 0) ::_exit(0);

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    // Ignored signals and the signal mask survive exec, so both are reset for the app. The calls
    // for SIGKILL and SIGSTOP fail without effect.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Keep the report pipe clear of 0-2 before those are replaced.
    int report = ::fcntl(reportDescriptor, F_DUPFD_CLOEXEC, 3);
    if (report < 0) reportAndExit(reportDescriptor, errno);
    // Opened without O_CLOEXEC: if it lands on 0, 1 or 2, dup2 onto the same number changes
    // nothing and the descriptor must still survive exec.
    int null = ::open("/dev/null", O_RDWR);
    // From here on errors go through the duplicate, since the original descriptor may be
    // overwritten by the loop below or closed after it.
    if (null < 0) reportAndExit(report, errno);
    for (int standard = 0; standard < 3; ++standard) {
        if (::dup2(null, standard) < 0) reportAndExit(report, errno);
    }
    // Closes everything from 3 up except the report pipe: with the pipe at 7, that is 3 to 6 and
    // then 8 onward. At 3 the first range would be empty and is skipped.
    if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);

    // A missing or inaccessible home directory does not prevent the start; the root directory
    // serves instead.
    if (::chdir(workingDirectory) < 0 && ::chdir("/") < 0) reportAndExit(report, errno);
    ::execve(program, arguments, environment);
    // Reached only when execve failed, because on success it does not return.
    reportAndExit(report, errno);
}

}  // namespace

std::optional<std::string> appBundlePath(std::string_view executablePath) {
    auto pieces = split(executablePath, '/');
    // "/X.app/Contents/MacOS/x" gives the minimum of five pieces, counting the empty one before
    // the first slash.
    if (pieces.size() < 5) return std::nullopt;
    const std::size_t count = pieces.size();
    std::string_view bundleName = pieces[count - 4];
    if (pieces[count - 2] != "MacOS" || pieces[count - 3] != "Contents" || !bundleName.ends_with(".app") ||
        bundleName.size() <= 4) {
        return std::nullopt;
    }
    std::string bundle;
    // Drops the last three pieces: "/opt/X.app/Contents/MacOS/x" becomes "/opt/X.app". The empty
    // first piece restores the leading slash.
    for (std::size_t index = 0; index + 3 < count; ++index) {
        if (index > 0) bundle += '/';
        bundle += pieces[index];
    }
    return bundle;
}

std::string appExecutable(std::string_view bundlePath) {
    return fmt::format("{}/Contents/MacOS/{}", bundlePath, appExecutableName);
}

// A missing file, invalid JSON and an absent or non-string identifier all give nothing, so callers
// treat such a bundle as no match.
std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    std::ifstream file(bundlePath + "/Contents/Info.json", std::ios::binary);
    if (!file) return std::nullopt;
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        JSONValue info = parseJSON(contents);
        const JSONValue* identifier = info.find("CFBundleIdentifier");
        if (identifier == nullptr || identifier->stringValue() == nullptr) return std::nullopt;
        return *identifier->stringValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> searchDirectories(const Environment& environment) {
    std::string home = homeDirectory(environment);
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    // Clearing a root home avoids a double slash: "/" gives "/Applications", and "/home/u/" gives
    // "/home/u/Applications".
    if (home == "/") home.clear();
    return {home + "/Applications", home + "/.local/opt", "/opt"};
}

std::optional<std::string> findApp(const Environment& environment, std::string_view identifier) {
    for (const auto& directory : searchDirectories(environment)) {
        std::string bundle = directory + "/" + std::string(bundleDirectoryName);
        if (isMatchingBundle(bundle, identifier)) return appExecutable(bundle);
    }
    auto path = environment.find("PATH");
    if (path == environment.end()) return std::nullopt;
    for (auto directory : split(path->second, ':')) {
        // Relative entries would make the result depend on the helper's working directory.
        if (directory.empty() || directory.front() != '/') continue;
        std::string candidate = fmt::format("{}/{}", directory, appExecutableName);
        if (!isExecutableFile(candidate)) continue;
        // A PATH entry may be a symbolic link into a bundle; the bundle layout shows only in the
        // resolved path.
        auto resolved = resolvedPath(candidate);
        if (!resolved) continue;
        auto bundle = appBundlePath(*resolved);
        // Returns the bundle's own executable rather than the PATH entry. A mismatch moves on to
        // the next directory.
        if (bundle && isMatchingBundle(*bundle, identifier)) return appExecutable(*bundle);
    }
    return std::nullopt;
}

Environment launchEnvironment(const Environment& environment) {
    Environment kept;
    for (const auto& [name, value] : environment) {
        if (name.starts_with("TARNWELL_MCP_") || name == "CLAUDECODE" || name.starts_with("CLAUDE_CODE_")) {
            continue;
        }
        kept.emplace(name, value);
    }
    return kept;
}

std::optional<std::string> start(const std::string& program, const Environment& environment) {
    // Everything the child needs is built before the fork.
    std::vector<std::string> entries = environmentEntries(launchEnvironment(environment));
    // These pointers refer to the strings in entries, which must stay unchanged until the fork.
    // execve needs the closing null.
    std::vector<char*> environmentPointers;
    for (auto& entry : entries) environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::string programCopy = program;
    char* arguments[] = {programCopy.data(), nullptr};
    std::string workingDirectory = homeDirectory(environment);

    auto failure = [&](int code) { return fmt::format("start {} failed: {}", program, errnoText(code)); };

    int report[2];
    // Close-on-exec is what signals success: a successful exec closes the last write end, and the
    // read below sees end of file.
    if (::pipe2(report, O_CLOEXEC) < 0) return failure(errno);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        execDetached(report[1], programCopy.c_str(), arguments, environmentPointers.data(),
                     workingDirectory.c_str());
    }
    // Saved first because the following close may overwrite errno. That close is needed too: with
    // a write end open here, the read would never end.
    int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return failure(forkError);
    }
    int status = 0;
    // Reaps the intermediate child, which exits right after the second fork. Its status is ignored
    // because errors arrive through the pipe.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without data when exec succeeded; otherwise it carries the errno of the failed step.
    int code = 0;
    ssize_t count;
    while ((count = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // A full int means some step failed. Success says only that exec took place, not that the app
    // is ready.
    if (count == static_cast<ssize_t>(sizeof code)) return failure(code);
    return std::nullopt;
}

std::optional<std::string> launch(const std::string& executablePath, const Environment& environment) {
    try {
        // A bundle chosen this way is not checked for its identifier, and a failed start is
        // returned without falling back to the search.
        if (auto bundle = appBundlePath(executablePath)) return start(appExecutable(*bundle), environment);
        auto program = findApp(environment, Tarnwell::bundleIdentifier);
        if (!program) return notFoundMessage(environment, Tarnwell::bundleIdentifier);
        return start(*program, environment);
    } catch (const std::exception& error) {
        return fmt::format("start {} failed: {}", appExecutableName, error.what());
    }
}

}  // namespace tarnwell::mcp::AppLauncher
