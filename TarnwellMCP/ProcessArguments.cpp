/*
 * Collects the argument lists of the processes above this one by climbing `/proc`. `ancestors`
 * alternates between two reads for each process, `cmdline` for its arguments and `stat` for the ID
 * of the next parent up. A failed read or parse comes back as nullopt and ends the climb, so the
 * caller gets the lists gathered so far, nearest parent first.
 */
#include "TarnwellMCP/ProcessArguments.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "TarnwellCore/Support/Text.h"

namespace tarnwell::mcp::ProcessArguments {

namespace {

std::optional<std::string> readProcFile(pid_t processID, const char* name) {
    std::ifstream file("/proc/" + std::to_string(processID) + "/" + name, std::ios::binary);
    if (!file) return std::nullopt;
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return contents;
}

}  // namespace

std::vector<ArgumentList> ancestors(int maxDepth) {
    std::vector<ArgumentList> lists;
    pid_t processID = ::getppid();
    if (maxDepth <= 0 || processID < 2) return lists;
    for (;;) {
        auto list = arguments(processID);
        if (!list) break;
        lists.push_back(std::move(*list));
        if (static_cast<int>(lists.size()) >= maxDepth) break;
        auto parent = parentProcessID(processID);
        if (!parent || *parent <= 1) break;
        processID = *parent;
    }
    return lists;
}

std::optional<ArgumentList> arguments(pid_t processID) {
    auto contents = readProcFile(processID, "cmdline");
    if (!contents) return std::nullopt;
    return parse(*contents);
}

std::optional<ArgumentList> parse(std::string_view commandLine) {
    // Kernel threads and zombies have an empty `cmdline`, which counts as no list rather than a
    // list without arguments.
    if (commandLine.empty()) return std::nullopt;
    ArgumentList list;
    while (!commandLine.empty()) {
        auto end = commandLine.find('\0');
        list.push_back(text::decodeUTF8Lossy(commandLine.substr(0, end)));
        if (end == std::string_view::npos) break;
        // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b", with no extra entry
        // for the last NUL.
        commandLine.remove_prefix(end + 1);
    }
    return list;
}

std::optional<pid_t> parentProcessID(pid_t processID) {
    auto contents = readProcFile(processID, "stat");
    if (!contents) return std::nullopt;
    return parseParentProcessID(*contents);
}

std::optional<pid_t> parseParentProcessID(std::string_view stat) {
    // The name may itself hold spaces and parentheses, so the last ")" ends it: "42 (a) b) S 7"
    // gives parent 7.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: " <state> <ppid> …".
    std::istringstream fields{std::string(stat.substr(close + 1))};
    std::string state;
    std::string parent;
    if (!(fields >> state >> parent)) return std::nullopt;
    pid_t value = 0;
    auto [end, error] = std::from_chars(parent.data(), parent.data() + parent.size(), value);
    if (error != std::errc() || end != parent.data() + parent.size()) return std::nullopt;
    return value;
}

}  // namespace tarnwell::mcp::ProcessArguments
