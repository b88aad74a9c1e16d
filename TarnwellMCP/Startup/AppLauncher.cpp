/*
 * Finds the app's executable and starts it. `launch` first derives the bundle from the helper's
 * own path; failing that, `findApp` goes through the fixed directories and then PATH, accepting a
 * bundle whose Info.json names the wanted identifier and whose executable can be run. `start` then
 * spawns the program with a filtered environment. Failures travel as an optional message, where
 * nothing means success. The functions keep no state and read HOME and PATH from the environment
 * passed in.
 */
#include "TarnwellMCP/Startup/AppLauncher.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TarnwellCore/IPC/AgentHostNames.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Model/Tarnwell.h"
#include "TarnwellCore/Support/Spawner.h"
#include "TarnwellCore/Support/SystemErrorText.h"
#include "TarnwellCore/Support/UserAccount.h"

namespace tarnwell::mcp::AppLauncher {

namespace {

// Empty pieces are kept: "/a" gives "" and "a", and an empty text gives one empty piece.
// `appBundlePath` relies on this to rebuild a leading slash. The pieces are views into `text`,
// which must outlive them.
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
    return UserAccount::homeDirectory(home == environment.end() ? std::nullopt
                                                                : std::optional<std::string>(home->second));
}

// Both tests are needed, since a directory can pass `X_OK` too. The error code overload turns a
// missing path into false instead of an exception.
bool isExecutableFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool isMatchingBundle(const std::string& bundlePath, std::string_view identifier) {
    auto found = bundleIdentifier(bundlePath);
    return found && *found == identifier && isExecutableFile(appExecutable(bundlePath));
}

std::optional<std::string> resolvedPath(const std::string& path) {
    // Given a null buffer, `realpath` allocates the result with malloc, so it has to be released
    // with `free`.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string notFoundMessage(const Environment& environment, std::string_view identifier) {
    // The message names three directories by index, so it depends on `searchDirectories` returning
    // at least three.
    auto directories = searchDirectories(environment);
    return fmt::format(
        "start -b {} failed: no {} with this bundle identifier in {}, {} or {}, and no {} on PATH inside one",
        identifier, bundleDirectoryName, directories[0], directories[1], directories[2], appExecutableName);
}

}  // namespace

std::optional<std::string> appBundlePath(std::string_view executablePath) {
    auto pieces = split(executablePath, '/');
    // "/T.app/Contents/MacOS/x" splits into five pieces, the first one empty. A relative
    // "T.app/Contents/MacOS/x" has four and is refused.
    if (pieces.size() < 5) return std::nullopt;
    const std::size_t count = pieces.size();
    std::string_view bundleName = pieces[count - 4];
    if (pieces[count - 2] != "MacOS" || pieces[count - 3] != "Contents" || !bundleName.ends_with(".app") ||
        bundleName.size() <= 4) {
        return std::nullopt;
    }
    std::string bundle;
    // Joins the pieces up to and including the bundle name, leaving out the last three. With five
    // pieces, "" and "T.app" become "/T.app".
    for (std::size_t index = 0; index + 3 < count; ++index) {
        if (index > 0) bundle += '/';
        bundle += pieces[index];
    }
    return bundle;
}

std::string appExecutable(std::string_view bundlePath) {
    return fmt::format("{}/Contents/MacOS/{}", bundlePath, appExecutableName);
}

std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    std::ifstream file(bundlePath + "/Contents/Info.json", std::ios::binary);
    if (!file) return std::nullopt;
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A malformed file counts as having no identifier, so `findApp` goes on to its next candidate
    // instead of failing.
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
    // Avoids a double slash in the results: "/home/u/" becomes "/home/u", and a home of "/"
    // becomes empty, which gives "/Applications".
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home == "/") home.clear();
    return {home + "/Applications", home + "/.local/opt", "/opt"};
}

std::optional<std::string> findApp(const Environment& environment, std::string_view identifier) {
    // The order sets the priority: the first matching bundle wins, and PATH is consulted when none
    // of these directories has one.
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
        // A PATH entry may be a symbolic link into a bundle. The link's own path lacks the bundle
        // layout, so it is resolved before `appBundlePath` examines it.
        auto resolved = resolvedPath(candidate);
        if (!resolved) continue;
        auto bundle = appBundlePath(*resolved);
        // The executable inside the bundle is returned, not the PATH candidate, because that is
        // the file `isMatchingBundle` checked.
        if (bundle && isMatchingBundle(*bundle, identifier)) return appExecutable(*bundle);
    }
    return std::nullopt;
}

Environment launchEnvironment(const Environment& environment) {
    Environment kept;
    for (const auto& [name, value] : environment) {
        // The host marker must match the whole name, while the other two drop all names that begin
        // with them.
        if (name.starts_with(AgentHostNames::helperVariablePrefix) ||
            name == AgentHostNames::hostMarkerVariable ||
            name.starts_with(AgentHostNames::hostVariablePrefix)) {
            continue;
        }
        kept.emplace(name, value);
    }
    return kept;
}

std::optional<std::string> start(const std::string& program, const Environment& environment) {
    try {
        Spawner(program, {})
            .standardInput(Spawner::Stream::nullDevice(O_RDWR))
            .standardOutput(Spawner::Stream::nullDevice(O_RDWR))
            .standardError(Spawner::Stream::nullDevice(O_RDWR))
            .environment(environmentEntries(launchEnvironment(environment)))
            .workingDirectory(homeDirectory(environment), true)
            .session(Spawner::Session::detached)
            .spawn();
        // Nothing means the start succeeded; a message means it failed.
        return std::nullopt;
    } catch (const std::system_error& error) {
        return fmt::format("start {} failed: {}", program, systemErrorText(error.code().value()));
    }
}

std::optional<std::string> launch(const std::string& executablePath, const Environment& environment) {
    try {
        // A helper inside a bundle starts that bundle's app without comparing identifiers, and a
        // failure here is returned without trying `findApp`. An empty path yields no bundle and so
        // leads to the search.
        if (auto bundle = appBundlePath(executablePath)) return start(appExecutable(*bundle), environment);
        auto program = findApp(environment, Tarnwell::bundleIdentifier);
        if (!program) return notFoundMessage(environment, Tarnwell::bundleIdentifier);
        return start(*program, environment);
    } catch (const std::exception& error) {
        return fmt::format("start {} failed: {}", appExecutableName, error.what());
    }
}

}  // namespace tarnwell::mcp::AppLauncher
