/*
 * Checks, stores and hashes the commands registered on a watch. validateList checks the count,
 * then takes each command in turn through validate and compares its id with the earlier ones; the
 * first broken rule ends the check through fail, which throws a WatchError with the finished
 * message. The JSON functions run none of these checks, so code that needs the rules kept must
 * call validateList itself.
 */
#include "TarnwellCore/Model/WatchCommand.h"

#include <set>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/URLCoding.h"
#include "TarnwellCore/Model/Hashing.h"
#include "TarnwellCore/Model/WatchError.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

namespace {

// Compares byte ranges instead of asking the locale, so the bytes of an accented letter are
// refused everywhere.
bool isLowerAlnum(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

[[noreturn]] void fail(std::string message) {
    throw WatchError::invalidCommands(std::move(message));
}

// The scheme alone isn't enough: a URL with no host, or an empty one, is refused too.
bool isWebURL(const URL& url) {
    auto scheme = url.scheme();
    if (scheme != "http" && scheme != "https") return false;
    auto host = url.host();
    return host && !host->empty();
}

}  // namespace

bool WatchCommand::isValidID(std::string_view id) {
    if (id.empty() || id.size() > 32) return false;
    if (!isLowerAlnum(static_cast<unsigned char>(id.front()))) return false;
    // A hyphen is allowed only after the first byte: "dev-1" and even "dev-" pass, while "-dev"
    // was already refused above.
    for (char c : id.substr(1)) {
        if (!isLowerAlnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

// The id is checked first, so the later messages quote a well-formed one.
void WatchCommand::validate() const {
    if (!isValidID(id)) {
        fail("Command id “" + id +
             "” must be 1-32 lowercase letters, digits and hyphens, starting with a letter or digit.");
    }
    // A label of spaces only trims to 0 characters and is refused, and a letter with a combining
    // accent counts once. Only the count uses the trimmed text; the label keeps its outer spaces.
    auto labelLength = text::graphemeCount(text::trimmed(label));
    if (labelLength < 1 || labelLength > maxLabelLength) {
        fail("Command “" + id + "” needs a label of 1-" + std::to_string(maxLabelLength) + " characters.");
    }
    if (run.empty()) fail("Command “" + id + "” has an empty run string.");
    if (run.size() > maxRunBytes) {
        fail("Command “" + id + "” has a run string of " + std::to_string(run.size()) +
             " bytes; the limit is " + std::to_string(maxRunBytes) + " bytes.");
    }
    // An empty directory is refused here too. Whether the directory exists isn't checked.
    if (!workingDirectory.starts_with('/')) {
        fail("Command “" + id + "” has working directory “" + workingDirectory +
             "”, which isn't an absolute path.");
    }
    if (url && !isWebURL(*url)) {
        fail("Command “" + id + "” has URL “" + url->absoluteString() + "”, which isn't http or https.");
    }
}

void WatchCommand::validateList(const std::vector<WatchCommand>& commands) {
    if (commands.size() > maxCommands) {
        fail("A watch holds at most " + std::to_string(maxCommands) + " commands; " +
             std::to_string(commands.size()) + " were given.");
    }
    // The views point into `commands`, which outlives the set, so the ids need no copies.
    std::set<std::string_view> seen;
    for (const auto& command : commands) {
        command.validate();
        // insert reports false when the id is already there, so the second of two equal ids is the
        // one that throws.
        if (!seen.insert(command.id).second) fail("Command id “" + command.id + "” appears more than once.");
    }
}

}  // namespace tarnwell

namespace tarnwell {

JSONValue toJSON(const WatchCommand& command, DateStyle style) {
    JSONObjectWriter w(style);
    w.set("id", command.id);
    w.set("label", command.label);
    w.set("run", command.run);
    w.set("workingDirectory", command.workingDirectory);
    w.setIfPresent("url", command.url);
    return w.build();
}

// Never validates: a stored command that breaks a rule stays as it was stored.
template <>
WatchCommand fromJSON<WatchCommand>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return WatchCommand{
        .id = r.required<std::string>("id"),
        .label = r.required<std::string>("label"),
        .run = r.required<std::string>("run"),
        .workingDirectory = r.required<std::string>("workingDirectory"),
        .url = r.optional<URL>("url"),
    };
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::WatchCommand>::operator()(
    const tarnwell::WatchCommand& command) const noexcept {
    std::size_t seed = 0;
    tarnwell::hashField(seed, command.id);
    tarnwell::hashField(seed, command.label);
    tarnwell::hashField(seed, command.run);
    tarnwell::hashField(seed, command.workingDirectory);
    tarnwell::hashField(seed, command.url);
    return seed;
}
