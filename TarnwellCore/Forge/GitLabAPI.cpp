/*
 * Runs `glab api` commands and turns their outcome into JSON or a ForgeError. The GraphQL and REST
 * calls only build argument lists; both go through runAPI, which adds the host, runs the command
 * and throws on a non-zero exit. GraphQL output then passes through graphQLData, since a run that
 * exits with 0 can still carry errors in its answer. Both paths read GraphQL errors with the same
 * helper, so the messages look alike.
 */
#include "TarnwellCore/Forge/GitLabAPI.h"

#include <optional>
#include <utility>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell::gitlab {

namespace {

constexpr std::string_view errorWithoutMessage = "GraphQL error without a message";

// The messages of an "errors" member; anything that is not a list of objects counts as no errors.
std::vector<std::string> errorMessages(const JSONValue* errors) {
    if (errors == nullptr) return {};
    const auto* elements = errors->arrayValue();
    if (elements == nullptr) return {};
    std::vector<std::string> messages;
    for (const auto& element : *elements) {
        // One element of the wrong shape discards the messages already gathered: an object with
        // message "a" followed by a number gives an empty list, not "a".
        if (element.kind() != JSONValue::Kind::object) return {};
        const JSONValue* message = element.find("message");
        // An error without a message still adds an entry, because callers take an empty list to
        // mean that there was no error.
        if (message == nullptr || message->isNull()) {
            messages.emplace_back(errorWithoutMessage);
        } else if (const auto* text = message->stringValue()) {
            messages.push_back(*text);
        } else {
            return {};
        }
    }
    return messages;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += "; ";
        result += parts[i];
    }
    return result;
}

}  // namespace

ForgeError failedRunError(const CommandResult& result, const std::string& host) {
    const std::string errorOutput = text::trimmed(text::decodeUTF8Lossy(result.stderr));
    // Checked before the general case below, which would otherwise report a sign-in problem as a
    // plain command failure. The match is case-sensitive and finds the phrase anywhere in the
    // output.
    for (const std::string_view phrase : {"HTTP 401", "401 Unauthorized", "glab auth login"}) {
        if (errorOutput.find(phrase) != std::string::npos)
            return ForgeError::notAuthenticated(Forge::gitlab, host);
    }
    if (!errorOutput.empty()) return ForgeError::commandFailed(errorOutput);

    std::vector<std::string> messages;
    try {
        const JSONValue output = parseJSON(result.stdout);
        if (output.kind() == JSONValue::Kind::object) messages = errorMessages(output.find("errors"));
    } catch (const DecodingError&) {
        // Output that is not JSON holds no GraphQL errors.
    }
    if (!messages.empty()) return ForgeError::commandFailed(joined(messages));
    return ForgeError::commandFailed("glab exited with status " + std::to_string(result.exitCode));
}

JSONValue graphQLData(const std::string& output) {
    JSONValue envelope;
    try {
        // The parser's error is turned into a ForgeError, so callers have one error type to
        // handle.
        envelope = parseJSON(output);
    } catch (const DecodingError& error) {
        throw ForgeError::decoding(error.what());
    }
    if (envelope.kind() != JSONValue::Kind::object) {
        throw ForgeError::decoding("Expected to decode a dictionary but found " +
                                   std::string(envelope.isNull() ? "null" : "another value") + " instead.");
    }
    if (const auto messages = errorMessages(envelope.find("errors")); !messages.empty()) {
        throw ForgeError::commandFailed(joined(messages));
    }
    const JSONValue* data = envelope.find("data");
    if (data == nullptr || data->isNull()) throw ForgeError::decoding("the GraphQL response has no data");
    // Returns a copy, as the envelope that owns the data ends with this function.
    return *data;
}

GitLabAPI::GitLabAPI(std::filesystem::path glab, std::shared_ptr<CommandRunner> runner)
    : glab_(std::move(glab)), runner_(std::move(runner)) {}

std::string GitLabAPI::runAPI(const std::string& host, const std::vector<std::string>& arguments,
                              std::stop_token stopToken) const {
    std::vector<std::string> fullArguments{"api", "--hostname", host};
    fullArguments.insert(fullArguments.end(), arguments.begin(), arguments.end());
    CommandResult result = runner_->run(glab_, fullArguments, std::nullopt, std::move(stopToken));
    if (result.exitCode != 0) throw failedRunError(result, host);
    // The move is needed: a member of a local is not moved by a plain return.
    return std::move(result.stdout);
}

JSONValue GitLabAPI::graphQL(const std::string& host, const std::string& query,
                             const GraphQLVariables& variables, std::stop_token stopToken) const {
    // With "-f" glab sends the value as a plain string. A variable after=abc thus becomes the two
    // arguments "-f" and "after=abc".
    std::vector<std::string> arguments{"graphql", "-f", "query=" + query};
    for (const auto& [name, value] : variables) {
        arguments.emplace_back("-f");
        arguments.push_back(name + "=" + value);
    }
    return graphQLData(runAPI(host, arguments, std::move(stopToken)));
}

void GitLabAPI::rest(const std::string& host, const std::string& method, const std::string& path,
                     const std::vector<std::string>& parameters, std::stop_token stopToken) const {
    std::vector<std::string> arguments{"--method", method, path};
    for (const auto& parameter : parameters) {
        // Unlike "-f", "-F" lets glab infer the type, so "auto_merge=true" is sent as a boolean.
        arguments.emplace_back("-F");
        arguments.push_back(parameter);
    }
    // The output is dropped, but a failed run still throws from runAPI.
    runAPI(host, arguments, std::move(stopToken));
}

}  // namespace tarnwell::gitlab
