#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::gitlab {

// GraphQL variables travel as text whatever their GraphQL type; the map keeps them in name order, the
// order they go on the command line.
using GraphQLVariables = std::map<std::string, std::string>;

// The error a failed `glab` run stands for: a sign-in complaint, the error output, GraphQL errors printed
// on standard output, or the bare exit status, in that order.
ForgeError failedRunError(const CommandResult& result, const std::string& host);

// The `data` member of a successful GraphQL answer. Any GraphQL error fails the whole answer, even beside
// data, so partial data is never used.
JSONValue graphQLData(const std::string& output);

// Runs `glab api` and nothing else of glab: GraphQL for reading, REST for merging. glab uses its own
// sign-in; the system never sees GitLab credentials.
class GitLabAPI {
  public:
    GitLabAPI(std::filesystem::path glab, std::shared_ptr<CommandRunner> runner);

    // "api --hostname <host> <arguments…>" with no standard input; the standard output of a run that
    // exited with 0.
    std::string runAPI(const std::string& host, const std::vector<std::string>& arguments,
                       std::stop_token stopToken) const;

    // The query travels as one argument, then each variable as "-f" "name=value".
    JSONValue graphQL(const std::string& host, const std::string& query, const GraphQLVariables& variables,
                      std::stop_token stopToken) const;

    // `graphQL` with the data decoded as T; a data member of another shape is a decoding failure.
    template <class T>
    T graphQL(const std::string& host, const std::string& query, const GraphQLVariables& variables,
              std::stop_token stopToken) const {
        const JSONValue data = graphQL(host, query, variables, std::move(stopToken));
        try {
            return fromJSON<T>(data, DateStyle::iso8601);
        } catch (const DecodingError& error) {
            throw ForgeError::decoding(error.what());
        }
    }

    // A REST call: "--method <method> <path>" and "-F" "name=value" per parameter. The answer is not read.
    void rest(const std::string& host, const std::string& method, const std::string& path,
              const std::vector<std::string>& parameters, std::stop_token stopToken) const;

    const std::filesystem::path& glab() const { return glab_; }
    const std::shared_ptr<CommandRunner>& runner() const { return runner_; }

  private:
    std::filesystem::path glab_;
    std::shared_ptr<CommandRunner> runner_;
};

}  // namespace tarnwell::gitlab
