/*
 * Turns the error side of a `gh` run into values and exceptions. The errors array of a reply
 * decodes into typed errors, and checkRemainingErrors throws for those the caller's tolerance
 * rejects, for example with isTolerableNodeError as that tolerance. translateError instead reads
 * the error output of a run that failed as a whole.
 */
#include "TarnwellCore/Forge/GitHubGraphQL.h"

#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

namespace gh = github;

template <>
gh::GraphQLError::PathComponent fromJSON<gh::GraphQLError::PathComponent>(const JSONValue& value, DateStyle) {
    if (const auto index = value.intValue()) return gh::GraphQLError::Index{*index};
    if (const auto* field = value.stringValue()) return gh::GraphQLError::Field{*field};
    coding::throwTypeMismatch("an integer or a string", value);
}

template <>
gh::GraphQLError fromJSON<gh::GraphQLError>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::GraphQLError{
        r.optional<std::string>("type"),
        r.required<std::string>("message"),
        r.optional<std::vector<gh::GraphQLError::PathComponent>>("path"),
    };
}

namespace github {

std::vector<GraphQLError> decodeErrors(const JSONValue& envelope) {
    JSONObjectReader r(envelope, DateStyle::iso8601);
    // A reply without errors gives an empty list, so callers need no separate case for success.
    return r.value<std::vector<GraphQLError>>("errors", {});
}

bool isTolerableNodeError(const GraphQLError& error) {
    // An error without a type differs from both texts and so is never tolerated.
    if (error.type != "NOT_FOUND" && error.type != "FORBIDDEN") return false;
    if (!error.path || error.path->size() != 2) return false;
    const auto* field = std::get_if<GraphQLError::Field>(&(*error.path)[0]);
    // The path ["nodes", 3] passes; ["nodes", 3, "commits"] has already failed the size check,
    // because there only part of a node is affected.
    return field != nullptr && field->name == "nodes" &&
           std::holds_alternative<GraphQLError::Index>((*error.path)[1]);
}

ForgeError translateError(const CommandResult& result, const std::string& host) {
    const std::string message = text::trimmed(text::decodeUTF8Lossy(result.stderr));
    const std::string lowered = text::lowercased(message);
    // The phrases must stay in lower case, since they are searched for in the lowered text.
    for (const std::string_view phrase : {"gh auth login", "not logged in", "http 401"}) {
        if (lowered.find(phrase) != std::string::npos)
            return ForgeError::notAuthenticated(Forge::github, host);
    }
    if (message.empty())
        return ForgeError::commandFailed("gh exited with status " + std::to_string(result.exitCode));
    return ForgeError::commandFailed(message);
}

void checkRemainingErrors(const std::vector<GraphQLError>& errors, const ErrorTolerance& tolerated) {
    std::string messages;
    bool any = false;
    for (const auto& error : errors) {
        // An empty function tests false, so without a tolerance every error counts.
        if (tolerated && tolerated(error)) continue;
        // The flag, not the text, records that an error was found, so one with an empty message
        // still causes the throw.
        if (any) messages += '\n';
        messages += error.message;
        any = true;
    }
    if (any) throw ForgeError::commandFailed(messages);
}

}  // namespace github

}  // namespace tarnwell
