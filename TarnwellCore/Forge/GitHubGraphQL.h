#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONReader.h"

// The envelope of GitHub's GraphQL replies as `gh api graphql` prints them, and the rules for reading a
// finished `gh` run.
namespace tarnwell::github {

struct GraphQLError {
    struct Field {
        std::string name;
        friend bool operator==(const Field&, const Field&) = default;
    };
    struct Index {
        std::int64_t value = 0;
        friend bool operator==(const Index&, const Index&) = default;
    };
    using PathComponent = std::variant<Field, Index>;

    std::optional<std::string> type;
    std::string message;
    std::optional<std::vector<PathComponent>> path;
};

template <class Data>
struct GraphQLResponse {
    std::optional<Data> data;
    std::vector<GraphQLError> errors;
};

using ErrorTolerance = std::function<bool(const GraphQLError&)>;

// A NOT_FOUND or FORBIDDEN error about one element of a "nodes" lookup (path "nodes", index): a pull request
// that was deleted or that the viewer may not see.
bool isTolerableNodeError(const GraphQLError& error);

// The failure of a `gh` run that exited with a non-zero status, asked for `host`: a missing sign-in when the
// error output says so, otherwise the error output (or the exit status) as a failed command.
ForgeError translateError(const CommandResult& result, const std::string& host);

// Fails with `commandFailed` naming, one per line, every error that `tolerated` does not accept.
void checkRemainingErrors(const std::vector<GraphQLError>& errors, const ErrorTolerance& tolerated = nullptr);

std::vector<GraphQLError> decodeErrors(const JSONValue& envelope);

// Reads the whole reply; throws DecodingError when it is not the expected shape.
template <class Data>
GraphQLResponse<Data> decodeResponse(std::string_view text) {
    const JSONValue envelope = parseJSON(text);
    JSONObjectReader r(envelope, DateStyle::iso8601);
    GraphQLResponse<Data> response;
    response.data = r.optional<Data>("data");
    response.errors = decodeErrors(envelope);
    return response;
}

// Reads a reply with one long node list, the array at `path` ({"data", "search", "nodes"}), handing each of
// its elements to `element` as it is read; in the response that list is empty. Nothing when the reply has to
// be read whole (see parseJSONStreaming), also when anything else in it does not decode: decodeResponse then
// reports the failure exactly.
template <class Data>
std::optional<GraphQLResponse<Data>> decodeStreamingResponse(std::string_view text,
                                                             std::span<const std::string_view> path,
                                                             const std::function<bool(JSONValue&&)>& element) {
    const auto envelope = parseJSONStreaming(text, path, element);
    if (!envelope) return std::nullopt;
    try {
        JSONObjectReader r(*envelope, DateStyle::iso8601);
        GraphQLResponse<Data> response;
        response.data = r.optional<Data>("data");
        response.errors = decodeErrors(*envelope);
        return response;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tarnwell::github
