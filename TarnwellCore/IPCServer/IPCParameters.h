#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Model/WatchCommand.h"

namespace tarnwell {

// The parameters of one socket request: the members of its "params" object, none for any other value.
// Each reader throws IPCError -32602 with the sentence agents see; a JSON null counts as absent.
class IPCParameters {
  public:
    explicit IPCParameters(const JSONValue& params);

    std::string requiredString(std::string_view name) const;
    std::optional<std::string> optionalString(std::string_view name) const;
    // A number without a fractional part in [-2^63, 2^63); 3.0 reads as 3.
    std::optional<std::int64_t> optionalInt(std::string_view name) const;
    // An event sequence number: an integer by the rule above that is 0 or more.
    std::optional<std::int64_t> optionalSequenceNumber(std::string_view name) const;
    std::optional<std::vector<std::string>> optionalStrings(std::string_view name) const;
    bool requiredBool(std::string_view name) const;
    std::vector<std::int64_t> requiredInts(std::string_view name) const;
    // Objects with string "id", "label", "run" and "workingDirectory" and an optional "url" (null or a
    // URL string); other members are ignored. The engine checks the rules on their contents.
    std::vector<WatchCommand> requiredCommands(std::string_view name) const;

  private:
    // The member, unless it is absent or null.
    const JSONValue* find(std::string_view name) const;

    // Shares the request's object (a copy of a JSONValue shares its members).
    JSONValue params_;
};

// The -32602 error for a required parameter that is absent or null.
[[noreturn]] void throwMissingParameter(std::string_view name);

}  // namespace tarnwell
