/*
 * Turns the arguments of a wait into options and builds the command line that continues one. parse
 * reads left to right, takes a flag's value along with the flag, and throws at the first word it
 * cannot accept. nextCommand writes --watch and --after in the form parse reads, but never
 * --follow. Its variable words pass through shellQuoted, which keeps plain words bare and hands
 * the others to the function of the same name in the enclosing namespace.
 */
#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"

#include <algorithm>
#include <charconv>

#include "TarnwellCore/Support/ShellQuoting.h"
#include "TarnwellMCP/WaitEvents/WaitEventsError.h"

namespace tarnwell::mcp {
namespace {

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // std::from_chars reads a leading minus but no plus, so only the minus is put back: "+7"
    // converts as "7", "-5" as "-5".
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool isShellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@").find(c) != std::string_view::npos;
}

}  // namespace

WaitEventsOptions WaitEventsOptions::parse(const std::vector<std::string>& arguments) {
    WaitEventsOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        const std::string* value = index + 1 < arguments.size() ? &arguments[index + 1] : nullptr;
        if (argument == "--watch") {
            // A value starting with "--" counts as the next flag, so "--watch --follow" fails here
            // instead of naming a watch "--follow".
            if (value == nullptr || value->empty() || value->starts_with("--")) {
                throw WaitEventsError::usage("--watch needs a watch id.");
            }
            if (std::find(options.watchIDs.begin(), options.watchIDs.end(), *value) ==
                options.watchIDs.end()) {
                options.watchIDs.push_back(*value);
            }
            // Steps over the value; the loop's own increment then reaches the next flag.
            ++index;
        } else if (argument == "--after") {
            std::optional<std::int64_t> number = value != nullptr ? parseWholeNumber(*value) : std::nullopt;
            if (!number || *number < 0) {
                throw WaitEventsError::usage("--after needs a sequence number of 0 or more.");
            }
            // When --after is repeated, the last one wins.
            options.after = *number;
            ++index;
        } else if (argument == "--follow") {
            options.follow = true;
        } else {
            throw WaitEventsError::usage("Unknown argument “" + argument + "”.");
        }
    }
    if (options.watchIDs.empty()) throw WaitEventsError::usage("Pass at least one --watch <watch id>.");
    return options;
}

std::string WaitEventsOptions::nextCommand(std::string_view executable,
                                           const std::vector<std::string>& watchIDs, std::int64_t after,
                                           const std::optional<std::string>& socketPath) {
    std::string command;
    if (socketPath) {
        command += socketVariable;
        command += "=" + shellQuoted(*socketPath) + " ";
    }
    command += shellQuoted(executable);
    command += " ";
    command += modeWord;
    for (const auto& id : watchIDs) command += " --watch " + shellQuoted(id);
    command += " --after " + std::to_string(after);
    return command;
}

// The empty word is tested apart because all_of holds for an empty range, and a bare empty word
// would vanish from the command. The qualified call matters too: unqualified, it would call this
// function again without end.
std::string shellQuoted(std::string_view word) {
    // Bytes of non-ASCII scalars are never shell-safe, so testing bytes is testing scalars.
    if (!word.empty() && std::all_of(word.begin(), word.end(), isShellSafe)) return std::string(word);
    return tarnwell::shellQuoted(word);
}

}  // namespace tarnwell::mcp
