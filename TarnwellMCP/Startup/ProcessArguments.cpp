/*
 * Climbs the process tree through /proc, taking each ancestor's arguments from its cmdline file
 * and the next process to visit from its stat file. The two parsers work on text alone, so they
 * can be used without a live process. A failed read or parse is an empty optional, which ends the
 * climb but keeps the lists already gathered.
 */
#include "TarnwellMCP/Startup/ProcessArguments.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell::mcp::ProcessArguments {

namespace {

// Plain reads rather than a file stream: this runs before the helper answers its first request, and a
// stream would first set up the locale machinery for nothing.
std::optional<std::string> readProcFile(pid_t processID, const char* name) {
    const std::string path = "/proc/" + std::to_string(processID) + "/" + name;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    const int descriptor = file.get();
    std::string contents;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        // A signal may interrupt the read, which is then repeated. Any other error drops what was
        // read so far, so half a file is not taken for a whole one.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        contents.append(chunk, static_cast<std::size_t>(count));
    }
    return contents;
}

}  // namespace

std::vector<ArgumentList> ancestors(int maxDepth) {
    std::vector<ArgumentList> lists;
    pid_t processID = ::getppid();
    // getppid gives 0 for a parent outside this process's PID namespace, and 1 is init; neither is
    // looked up.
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
    if (commandLine.empty()) return std::nullopt;
    ArgumentList list;
    while (!commandLine.empty()) {
        auto end = commandLine.find('\0');
        list.push_back(text::decodeUTF8Lossy(commandLine.substr(0, end)));
        // "a\0b\0" leaves the loop by running empty and "a\0b" leaves it here; both give two
        // strings. Two NULs in a row give an empty argument.
        if (end == std::string_view::npos) break;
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
    // For "12 (a) b) S 7 1" the last ")" leaves " S 7 1", so the state is S and the parent 7.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: " <state> <ppid> …".
    std::string_view fields = stat.substr(close + 1);
    auto nextField = [&fields]() -> std::optional<std::string_view> {
        const auto start = fields.find_first_not_of(" \t\n\v\f\r");
        if (start == std::string_view::npos) return std::nullopt;
        fields.remove_prefix(start);
        const auto end = std::min(fields.find_first_of(" \t\n\v\f\r"), fields.size());
        const std::string_view field = fields.substr(0, end);
        fields.remove_prefix(end);
        return field;
    };
    const auto state = nextField();
    const auto parent = nextField();
    if (!state || !parent) return std::nullopt;
    pid_t value = 0;
    auto [end, error] = std::from_chars(parent->data(), parent->data() + parent->size(), value);
    // from_chars stops at the first character that is not a digit, so "7x" is refused by the end
    // check.
    if (error != std::errc() || end != parent->data() + parent->size()) return std::nullopt;
    return value;
}

}  // namespace tarnwell::mcp::ProcessArguments
