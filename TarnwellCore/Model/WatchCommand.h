#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

class JSONValue;
enum class DateStyle;

// One command that an agent registers on a watch (a dev server, a test watcher); the command supervisor
// runs it through the user's login shell.
struct WatchCommand {
    static constexpr std::size_t maxCommands = 8;
    // Characters (grapheme clusters) of the trimmed label.
    static constexpr std::size_t maxLabelLength = 60;
    // UTF-8 bytes of `run`.
    static constexpr std::size_t maxRunBytes = 4096;

    // Stable within its watch; names the command's log file, hence the narrow alphabet.
    std::string id;
    std::string label;
    std::string run;
    std::string workingDirectory;
    std::optional<URL> url;

    // 1 to 32 bytes of a-z, 0-9 and "-", not starting with "-".
    static bool isValidID(std::string_view id);

    // Throws WatchError (invalidCommands) with the message of the first rule broken.
    void validate() const;

    // Throws WatchError (invalidCommands) for too many commands, the first invalid command or the first
    // repeated id. The watch engine stores a list only when it passes; reading from JSON never validates.
    static void validateList(const std::vector<WatchCommand>& commands);

    friend bool operator==(const WatchCommand&, const WatchCommand&) = default;
};

JSONValue toJSON(const WatchCommand& command, DateStyle style);
template <typename T>
T fromJSON(const JSONValue& value, DateStyle style);
template <>
WatchCommand fromJSON<WatchCommand>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::WatchCommand> {
    std::size_t operator()(const tarnwell::WatchCommand& command) const noexcept;
};
