/*
 * Reads typed values out of a request's parameters and turns a missing or ill-typed one into an
 * error. Lookups treat absent and null alike: an optional reader then returns nothing and a
 * required one throws the missing error, while a value of the wrong type throws in both kinds.
 * Lists are all or nothing, so one bad element refuses the whole parameter. The throwing helpers
 * do not return, which is why readers use a pointer or optional straight after its check.
 */
#include "TarnwellCore/IPCServer/IPCParameters.h"

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

namespace {

constexpr std::int64_t invalidParams = -32602;

[[noreturn]] void throwWrong(std::string_view name, std::string_view what) {
    throw IPCError(invalidParams, "Param “" + std::string(name) + "” must be " + std::string(what) + ".");
}

// intValue decides whether the value counts as an integer, so 2.5 gives nothing; exactInt64 then
// supplies the number. Through a double, 2^53 + 1 would come out as 2^53.
std::optional<std::int64_t> integer(const JSONValue& value) {
    if (!value.intValue()) return std::nullopt;
    // The exact token keeps 64-bit values that a double cannot hold.
    return value.exactInt64();
}

std::optional<WatchCommand> command(const JSONValue& element) {
    if (element.objectMembers() == nullptr) return std::nullopt;
    WatchCommand result;
    // Pairs each key with the field it fills, so that the four required strings share one check. A
    // failure part way drops the half-filled result.
    for (auto [key, field] :
         {std::pair{"id", &result.id}, std::pair{"label", &result.label}, std::pair{"run", &result.run},
          std::pair{"workingDirectory", &result.workingDirectory}}) {
        const auto* member = element.find(key);
        if (member == nullptr || member->stringValue() == nullptr) return std::nullopt;
        *field = *member->stringValue();
    }
    // An absent or null url leaves result.url empty. Anything else must be a string that
    // URL::parse accepts, or the whole command is refused.
    if (const auto* url = element.find("url"); url != nullptr && !url->isNull()) {
        if (url->stringValue() == nullptr) return std::nullopt;
        result.url = URL::parse(*url->stringValue());
        if (!result.url) return std::nullopt;
    }
    return result;
}

}  // namespace

void throwMissingParameter(std::string_view name) {
    throw IPCError(invalidParams, "Missing required param “" + std::string(name) + "”.");
}

// Anything but an object leaves params_ at its default, so an array sent as the params makes a
// required reader report a missing parameter, not a wrong type.
IPCParameters::IPCParameters(const JSONValue& params) {
    if (params.objectMembers() != nullptr) params_ = params;
}

const JSONValue* IPCParameters::find(std::string_view name) const {
    const JSONValue* found = params_.find(name);
    if (found == nullptr || found->isNull()) return nullptr;
    return found;
}

// A number under this name already throws in optionalString as not being a string, so the missing
// error is left for absent and null.
std::string IPCParameters::requiredString(std::string_view name) const {
    auto value = optionalString(name);
    if (!value) throwMissingParameter(name);
    return std::move(*value);
}

std::optional<std::string> IPCParameters::optionalString(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (value->stringValue() == nullptr) throwWrong(name, "a string");
    return *value->stringValue();
}

std::optional<std::int64_t> IPCParameters::optionalInt(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return std::nullopt;
    auto result = integer(*value);
    if (!result) throwWrong(name, "an integer");
    return result;
}

std::optional<std::int64_t> IPCParameters::optionalSequenceNumber(std::string_view name) const {
    auto value = optionalInt(name);
    // Sequence numbers start at 1, so a negative one can only be a mistake that would silently mean "all".
    if (value && *value < 0) throwWrong(name, "0 or more");
    return value;
}

// An empty array gives an empty vector, which a caller can tell from the nothing that an absent
// parameter gives.
std::optional<std::vector<std::string>> IPCParameters::optionalStrings(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return std::nullopt;
    const auto* array = value->arrayValue();
    if (array == nullptr) throwWrong(name, "an array of strings");
    std::vector<std::string> result;
    for (const auto& element : *array) {
        if (element.stringValue() == nullptr) throwWrong(name, "an array of strings");
        result.push_back(*element.stringValue());
    }
    return result;
}

bool IPCParameters::requiredBool(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) throwMissingParameter(name);
    auto result = value->boolValue();
    // Tests whether there is a boolean, not what it is: false is a valid value and passes.
    if (!result) throwWrong(name, "a boolean");
    return *result;
}

// [1, 2.5] throws, and the 1 already collected is lost with it; an empty array gives an empty
// list.
std::vector<std::int64_t> IPCParameters::requiredInts(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) throwMissingParameter(name);
    const auto* array = value->arrayValue();
    if (array == nullptr) throwWrong(name, "an array of integers");
    std::vector<std::int64_t> result;
    for (const auto& element : *array) {
        auto number = integer(element);
        if (!number) throwWrong(name, "an array of integers");
        result.push_back(*number);
    }
    return result;
}

std::vector<WatchCommand> IPCParameters::requiredCommands(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) throwMissingParameter(name);
    const auto* array = value->arrayValue();
    std::vector<WatchCommand> result;
    // A value that is not an array and an element that does not parse end in the same flag, so
    // both get the one message below.
    bool valid = array != nullptr;
    if (valid) {
        for (const auto& element : *array) {
            auto parsed = command(element);
            if (!parsed) {
                valid = false;
                break;
            }
            result.push_back(std::move(*parsed));
        }
    }
    if (!valid) {
        throwWrong(name,
                   "an array of objects with string id, label, run and workingDirectory, and an optional "
                   "string url");
    }
    return result;
}

}  // namespace tarnwell
