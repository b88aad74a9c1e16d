/*
 * Builds the GraphQL query texts and the REST path for merge requests, and checks the ids that go
 * into them. Queries that return whole merge requests end with the same fields fragment, whose
 * optional parts follow a FieldSupport value; when an error text names an unknown field,
 * droppingFieldsReportedIn yields a narrower value to build the query again. Group and project
 * queries take their input as variables, while lookups by id write the ids into the text as
 * escaped literals under numbered aliases. The functions hold no state.
 */
#include "TarnwellCore/Forge/GitLabQueries.h"

#include <fmt/format.h>

#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell::gitlab {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += separator;
        result += parts[i];
    }
    return result;
}

}  // namespace

// Looks for the server's exact wording, type name included, so a complaint about the same field on
// another type doesn't count.
bool reportsMissingField(std::string_view field, std::string_view errorText) {
    const std::string complaint = fmt::format("Field '{}' doesn't exist on type 'MergeRequest'", field);
    return errorText.find(complaint) != std::string_view::npos;
}

// A flag can go from true to false but not back, so repeated narrowing comes to an end. The two
// discussion counts share one flag because unresolved threads are their difference: a complaint
// about either drops both. An unrelated error leaves the value unchanged.
FieldSupport FieldSupport::droppingFieldsReportedIn(std::string_view errorText) const {
    return FieldSupport{
        .approvalsRequired = approvalsRequired && !reportsMissingField("approvalsRequired", errorText),
        .discussionCounts = discussionCounts &&
                            !reportsMissingField("resolvableDiscussionsCount", errorText) &&
                            !reportsMissingField("resolvedDiscussionsCount", errorText),
        .detailedMergeStatus = detailedMergeStatus && !reportsMissingField("detailedMergeStatus", errorText),
    };
}

// The text serves as GraphQL state, as alias and as the prefix of variable names, so it must
// remain a valid GraphQL name.
std::string_view rawValue(FinishedMergeRequests kind) {
    switch (kind) {
        case FinishedMergeRequests::merged:
            return "merged";
        case FinishedMergeRequests::closed:
            return "closed";
    }
    return "merged";
}

// The lines without a condition include members the decoder requires, such as conflicts and
// project, so removing one of those makes decoding fail. The conditional ones are decoded as
// optional and can be left out.
std::string pullRequestFieldsFragment(const FieldSupport& fields) {
    std::string text = "fragment PullRequestFields on MergeRequest {\n";
    const auto line = [&](std::string_view field) {
        text += "  ";
        text += field;
        text += '\n';
    };
    line("id");
    line("iid");
    line("title");
    line("webUrl");
    line("draft");
    line("author { username }");
    line("headPipeline { status }");
    line("approvedBy { nodes { username } }");
    line("approved");
    if (fields.approvalsRequired) line("approvalsRequired");
    if (fields.discussionCounts) {
        line("resolvableDiscussionsCount");
        line("resolvedDiscussionsCount");
    }
    if (fields.detailedMergeStatus) line("detailedMergeStatus");
    line("conflicts");
    line("autoMergeEnabled");
    line("createdAt");
    line("updatedAt");
    line("project { fullPath group { avatarUrl } }");
    text += "}";
    return text;
}

// State is not selected, as the filter admits opened ones only. The after variable is nullable, so
// the first page needs no cursor.
std::string openMergeRequestsQuery(const FieldSupport& fields) {
    return "query($fullPath: ID!, $username: String!, $after: String) {\n"
           "  group(fullPath: $fullPath) {\n"
           "    mergeRequests(state: opened, authorUsername: $username, includeSubgroups: true, first: 100, "
           "after: $after) {\n"
           "      pageInfo { hasNextPage endCursor }\n"
           "      nodes { ...PullRequestFields }\n"
           "    }\n"
           "  }\n"
           "}\n" +
           pullRequestFieldsFragment(fields);
}

// Asks for several kinds in one request, each with its own start time and cursor so that they page
// independently. Variables are declared only for the kinds present, because GraphQL rejects unused
// ones. At least one kind is needed, or the group's selection would be empty.
std::string finishedMergeRequestsQuery(const std::vector<FinishedMergeRequests>& kinds,
                                       const FieldSupport& fields) {
    std::vector<std::string> declarations{"$fullPath: ID!", "$username: String!"};
    std::vector<std::string> blocks;
    for (const auto kind : kinds) {
        const std::string_view name = rawValue(kind);
        declarations.push_back(fmt::format("${}Since: Time!", name));
        declarations.push_back(fmt::format("${}Cursor: String", name));
        // GitLab filters merged ones by merge time but has no closing-time filter for closed ones.
        const std::string_view filter =
            kind == FinishedMergeRequests::merged ? "mergedAfter" : "updatedAfter";
        // Doubled braces come out as single ones. For merged, this gives the alias merged with
        // state merged, mergedAfter: $mergedSince and after: $mergedCursor. As updatedAfter also
        // matches requests closed earlier but updated since, closedAt is selected to tell them
        // apart.
        blocks.push_back(fmt::format(
            "    {0}: mergeRequests(state: {0}, authorUsername: $username, includeSubgroups: true, {1}: "
            "${0}Since, first: 100, after: ${0}Cursor) {{\n"
            "      pageInfo {{ hasNextPage endCursor }}\n"
            "      nodes {{ state mergedAt closedAt ...PullRequestFields }}\n"
            "    }}",
            name, filter));
    }
    return "query(" + joined(declarations, ", ") + ") {\n  group(fullPath: $fullPath) {\n" +
           joined(blocks, "\n") + "\n  }\n}\n" + pullRequestFieldsFragment(fields);
}

std::string mergeRequestQuery(const FieldSupport& fields) {
    return "query($fullPath: ID!, $iid: String!) {\n"
           "  project(fullPath: $fullPath) {\n"
           "    mergeRequest(iid: $iid) { ...PullRequestFields }\n"
           "  }\n"
           "}\n" +
           pullRequestFieldsFragment(fields);
}

// GraphQL names can't begin with a digit, hence the letter. The number is the position in the id
// list, which lets an answer be matched to its id.
std::string mergeRequestAlias(std::size_t index) {
    return "m" + std::to_string(index);
}

// State is selected in both cases, the closing times only when closed ones are wanted. With no ids
// the query is still valid, since currentUser remains.
std::string mergeRequestsByIDQuery(const std::vector<std::string>& ids, bool includeClosed,
                                   const FieldSupport& fields) {
    const std::string_view selection = includeClosed ? "state mergedAt closedAt" : "state";
    std::vector<std::string> lines;
    lines.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        lines.push_back(fmt::format("  {}: mergeRequest(id: {}) {{ {} ...PullRequestFields }}",
                                    mergeRequestAlias(i), graphQLStringLiteral(ids[i]), selection));
    }
    return "query {\n  currentUser { username }\n" + joined(lines, "\n") + "\n}\n" +
           pullRequestFieldsFragment(fields);
}

// There is no currentUser here, so at least one id is needed for a valid query. Each merge request
// brings at most its last 100 notes.
std::string activityQuery(const std::vector<std::string>& ids) {
    std::vector<std::string> lines;
    lines.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        lines.push_back(fmt::format("  {}: mergeRequest(id: {}) {{ ...ActivityFields }}",
                                    mergeRequestAlias(i), graphQLStringLiteral(ids[i])));
    }
    return "query {\n" + joined(lines, "\n") +
           "\n}\n"
           "fragment ActivityFields on MergeRequest {\n"
           "  state\n"
           "  conflicts\n"
           "  diffHeadSha\n"
           "  headPipeline { status }\n"
           "  notes(last: 100) {\n"
           "    nodes {\n"
           "      id\n"
           "      system\n"
           "      body\n"
           "      url\n"
           "      createdAt\n"
           "      author { username avatarUrl }\n"
           "      position { filePath }\n"
           "    }\n"
           "  }\n"
           "}";
}

// Quotes the text for use inside a query: a"b becomes "a\"b". Without the escapes, a quote or line
// break in an id would end the literal early.
std::string graphQLStringLiteral(std::string_view text) {
    std::string literal = "\"";
    literal.reserve(text.size() + 2);
    for (const char32_t scalar : text::codePoints(text)) {
        switch (scalar) {
            case U'\t':
                literal += "\\t";
                break;
            case U'\n':
                literal += "\\n";
                break;
            case U'\r':
                literal += "\\r";
                break;
            case U'"':
                literal += "\\\"";
                break;
            case U'\\':
                literal += "\\\\";
                break;
            default:
                if (scalar < 0x20) {
                    literal += fmt::format("\\u{:04X}", static_cast<unsigned>(scalar));
                } else {
                    text::appendUTF8(literal, scalar);
                }
        }
    }
    literal += '"';
    return literal;
}

// The project path has to be a single path segment, so its slashes are encoded too: group/app
// becomes group%2Fapp.
std::string mergeRequestPath(std::string_view repositoryPath, std::int64_t number) {
    return "projects/" + percentEncode(repositoryPath, URLCharacterSet::unreserved) + "/merge_requests/" +
           std::to_string(number);
}

// Needs the exact prefix and at least one ASCII digit, with nothing after the digits: an ending of
// 42 passes, an empty one or 42x doesn't. The size of the number is not checked.
bool isMergeRequestGlobalID(std::string_view text) {
    constexpr std::string_view prefix = "gid://gitlab/MergeRequest/";
    if (!text.starts_with(prefix)) return false;
    const std::string_view digits = text.substr(prefix.size());
    if (digits.empty()) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace tarnwell::gitlab
