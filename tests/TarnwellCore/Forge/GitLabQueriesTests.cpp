/*
 * Checks the GraphQL texts, REST paths and id rules used to ask GitLab for merge requests.
 * GraphQLReader parses a query into a GraphQLDocument, readQuery() adds a server's consistency
 * checks, and the tests then walk the result with field() and compare arguments, variables and
 * fieldPaths() with exact expectations. As the sets are compared for equality, a field too many
 * fails as surely as one too few. Whitespace and the split into fragments can change without
 * touching a test. The last tests skip the reader and compare literals, paths, ids and field
 * support directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwellCore/Forge/GitLabQueries.h"

namespace tarnwell::gitlab {
namespace {

// The queries are read back the way a GraphQL server reads them, so the tests state what a query asks for
// (the fields the mapping reads, the arguments, the variables the client sends) instead of its spelling.
// The reader covers the part of the language the queries use: operations with variables, aliases,
// arguments, fragments and their spreads.
struct GraphQLValue {
    // The kind keeps values apart that have the same text, such as the variable $username and an
    // enum value username. Enum values and the words true and false all read as name, because the
    // reader has no schema to tell them apart.
    enum class Kind { variable, string, number, name } kind;
    std::string text;  // a string's decoded content
    friend bool operator==(const GraphQLValue&, const GraphQLValue&) = default;
};

// One field with everything below it; operations and fragments use the same type for their bodies.
// Spreads are kept by name and aren't expanded, so code that wants the full set of fields must
// look them up in the document.
struct Selection {
    std::string alias;
    std::string name;
    std::map<std::string, GraphQLValue> arguments;
    std::vector<Selection> fields;
    std::vector<std::string> spreads;

    // A response carries a field under its alias if there is one, so "m0: mergeRequest" answers as
    // m0. Duplicates and lookups therefore go by this key and not by name.
    std::string key() const { return alias.empty() ? name : alias; }
};

// What one query text holds. The strings are copies, so a document outlives the text it was read
// from.
struct GraphQLDocument {
    std::map<std::string, std::string> variables;  // name → type
    Selection operation;
    std::map<std::string, Selection> fragments;  // all on MergeRequest
    std::vector<std::string> fragmentTypes;
};

// A recursive-descent reader with a single position that only moves forward. Each method starts
// where the last one stopped and leaves the position just after what it consumed. The first
// problem throws, so no partly read document gets out. It accepts just the forms the queries use,
// and an anonymous query is one of them: after the word query it expects "(" or "{".
class GraphQLReader {
  public:
    // Only a view of the text is kept, so the text must live until document() has returned.
    explicit GraphQLReader(std::string_view text) : text_(text) {}

    // Reads definitions until the text ends, in whatever order they come, so a fragment may stand
    // before or after the query that spreads it. It consumes the text, so call it once per reader.
    GraphQLDocument document() {
        GraphQLDocument document;
        bool hasOperation = false;
        while (!atEnd()) {
            const std::string keyword = name();
            if (keyword == "query") {
                // With two operations a request would also have to say which one to run, so a
                // query text must hold exactly one.
                if (hasOperation) fail("a second operation");
                hasOperation = true;
                if (peek('(')) {
                    expect('(');
                    // Commas between the variables need no handling, as peek() and name() skip
                    // them like spaces.
                    while (!peek(')')) {
                        expect('$');
                        const std::string variable = name();
                        expect(':');
                        // Using emplace reports a repeated name; plain indexing would overwrite
                        // the first type without a sign.
                        if (!document.variables.emplace(variable, type()).second)
                            fail("variable declared twice");
                    }
                    expect(')');
                }
                document.operation.fields = selectionSet(document.operation.spreads);
            } else if (keyword == "fragment") {
                Selection fragment;
                fragment.name = name();
                if (name() != "on") fail("fragment without a type condition");
                // The type is only collected here; readQuery() compares it, so a wrong type is
                // reported without stopping the read.
                document.fragmentTypes.push_back(name());
                fragment.fields = selectionSet(fragment.spreads);
                if (!document.fragments.emplace(fragment.name, fragment).second)
                    fail("fragment defined twice");
            } else {
                fail("unexpected " + keyword);
            }
        }
        // Fragments alone parse well but ask for nothing.
        if (!hasOperation) fail("no operation");
        return document;
    }

  private:
    // Marked noreturn because callers go on as if the check had passed, for example straight to an
    // index into the text. The offset is where reading stopped, which may be just after the
    // character at fault.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(position_));
    }
    // GraphQL treats commas as whitespace, hence the comma here. Tabs and comments aren't skipped,
    // so a query that holds them outside a string fails to read.
    void skipIgnored() {
        while (position_ < text_.size() &&
               (text_[position_] == ' ' || text_[position_] == '\n' || text_[position_] == ','))
            ++position_;
    }
    // Skips first, so a trailing newline after the last definition doesn't count as more text.
    bool atEnd() {
        skipIgnored();
        return position_ == text_.size();
    }
    // Moves past ignored characters but not past the character asked about, so it can be called
    // repeatedly to choose between forms. It answers false at the end of the text, and loops that
    // wait for a closing character then fail in the next name() or expect() instead of running on.
    bool peek(char c) {
        skipIgnored();
        return position_ < text_.size() && text_[position_] == c;
    }
    void expect(char c) {
        if (!peek(c)) fail(std::string("expected ") + c);
        ++position_;
    }
    // Compares ASCII ranges by hand, so the result doesn't depend on the locale. A digit may not
    // come first, which is what separates a number from a name in value().
    static bool isNameChar(char c, bool first) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (!first && c >= '0' && c <= '9');
    }
    std::string name() {
        skipIgnored();
        const std::size_t begin = position_;
        while (position_ < text_.size() && isNameChar(text_[position_], position_ == begin)) ++position_;
        // An empty name means the next character can't start one; without this check the loops in
        // the callers could go round without moving.
        if (position_ == begin) fail("expected a name");
        return std::string(text_.substr(begin, position_ - begin));
    }
    // Keeps the "!" in the text, so "ID!" and "ID" compare as different types and a test notices
    // when a variable becomes nullable. List types aren't read.
    std::string type() {
        std::string result = name();
        if (peek('!')) {
            expect('!');
            result += '!';
        }
        return result;
    }
    // The first character decides the kind. Anything that isn't "$", a quote or a digit is tried
    // as a name, so a negative number or a list fails there.
    GraphQLValue value() {
        skipIgnored();
        if (peek('$')) {
            expect('$');
            return {GraphQLValue::Kind::variable, name()};
        }
        if (peek('"')) return {GraphQLValue::Kind::string, stringValue()};
        if (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
            const std::size_t begin = position_;
            while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9')
                ++position_;
            // Digits stay as text, so they compare exactly and can't overflow.
            return {GraphQLValue::Kind::number, std::string(text_.substr(begin, position_ - begin))};
        }
        return {GraphQLValue::Kind::name, name()};
    }
    // Reads a literal and undoes its escapes, which lets a test compare the result with the
    // original id. After the opening quote it indexes the text directly: peek() and expect() would
    // skip spaces and commas, which are content here.
    std::string stringValue() {
        expect('"');
        std::string result;
        for (;;) {
            if (position_ >= text_.size()) fail("unterminated string");
            const char c = text_[position_++];
            // An escaped quote never gets here, because the switch below consumes the backslash
            // and the quote together. Only a bare quote ends the string.
            if (c == '"') return result;
            // GraphQL doesn't allow a raw line break in an ordinary string, so the query has to
            // carry it as an escape.
            if (c == '\n' || c == '\r') fail("line break in a string");
            if (c != '\\') {
                result += c;
                continue;
            }
            if (position_ >= text_.size()) fail("unterminated escape");
            const char escaped = text_[position_++];
            switch (escaped) {
                case '"':
                case '\\':
                case '/':
                    result += escaped;
                    break;
                case 'b':
                    result += '\b';
                    break;
                case 'f':
                    result += '\f';
                    break;
                case 'n':
                    result += '\n';
                    break;
                case 'r':
                    result += '\r';
                    break;
                case 't':
                    result += '\t';
                    break;
                case 'u': {
                    // substr() would quietly return fewer than four characters near the end of the
                    // text, hence the check first. In the usual case "001F" is read as base 16 and
                    // gives 31.
                    if (position_ + 4 > text_.size()) fail("short unicode escape");
                    const unsigned code = std::stoul(std::string(text_.substr(position_, 4)), nullptr, 16);
                    position_ += 4;
                    // From 0x80 on, a character takes more than one byte in UTF-8, and the cast
                    // below would append a single wrong one.
                    if (code >= 0x80) fail("unicode escape beyond ASCII");  // not needed by the queries
                    result += static_cast<char>(code);
                    break;
                }
                default:
                    fail("unknown escape");
            }
        }
    }
    // Reads from "{" to the matching "}". The fields are returned and the spread names go into the
    // caller's list, so both end up in the same Selection. Nested braces are handled by calling
    // itself through the field.
    std::vector<Selection> selectionSet(std::vector<std::string>& spreads) {
        expect('{');
        std::vector<Selection> fields;
        while (!peek('}')) {
            if (peek('.')) {
                for (int dot = 0; dot < 3; ++dot) expect('.');
                spreads.push_back(name());
                continue;
            }
            Selection field;
            field.name = name();
            if (peek(':')) {
                expect(':');
                // A name turns out to be an alias only once a colon follows. The exchange moves it
                // to alias and puts the next name in its place: "m0: mergeRequest" first has the
                // name m0 and ends with alias m0 and name mergeRequest.
                field.alias = std::exchange(field.name, name());
            }
            if (peek('(')) {
                expect('(');
                while (!peek(')')) {
                    const std::string argument = name();
                    expect(':');
                    // value() runs as part of this call, so the position has moved past the value
                    // even when the name turns out to be a repeat.
                    if (!field.arguments.emplace(argument, value()).second) fail("argument given twice");
                }
                expect(')');
            }
            // A field without braces is a leaf and keeps an empty list. The spreads found inside
            // belong to this field and not to the selection around it.
            if (peek('{')) field.fields = selectionSet(field.spreads);
            fields.push_back(std::move(field));
        }
        expect('}');
        // A pair of braces with nothing inside isn't valid GraphQL. A selection with only a spread
        // is fine.
        if (fields.empty() && spreads.empty()) fail("empty selection");
        return fields;
    }

    std::string_view text_;
    // Never greater than the length of the text: each step forward follows a bounds check, and
    // substr() relies on that.
    std::size_t position_ = 0;
};

// Reads the query and checks what a server checks before running it: every variable used is declared and
// every declared one used, every spread names a fragment and every fragment is spread, no two fields
// answer under the same name. Fails the test and returns none when the text is not such a query.
std::optional<GraphQLDocument> readQuery(const std::string& text) {
    GraphQLDocument document;
    try {
        document = GraphQLReader(text).document();
    } catch (const std::exception& error) {
        // ADD_FAILURE is used because the fatal gtest macros return without a value and can't be
        // used in a function that returns one. Callers stop on the empty result with ASSERT_TRUE.
        ADD_FAILURE() << error.what() << " in\n" << text;
        return std::nullopt;
    }
    std::set<std::string> usedVariables, spread;
    // A std::function, because the lambda has to call itself by name. It gathers the variables and
    // spreads of the entire tree, to be compared with the declarations afterwards.
    const std::function<void(const Selection&)> visit = [&](const Selection& selection) {
        // A new set for each selection, since names must differ only among the fields of one
        // level; username may well appear under both author and approvedBy.
        std::set<std::string> keys;
        for (const Selection& field : selection.fields) {
            EXPECT_TRUE(keys.insert(field.key()).second) << "two fields answer as " << field.key();
            for (const auto& [argument, value] : field.arguments)
                if (value.kind == GraphQLValue::Kind::variable) usedVariables.insert(value.text);
            visit(field);
        }
        for (const std::string& name : selection.spreads) {
            EXPECT_TRUE(document.fragments.contains(name)) << "spread of an unknown fragment " << name;
            spread.insert(name);
        }
    };
    visit(document.operation);
    // Fragments are visited on their own and not through their spreads, so each is checked once
    // however often it is spread, and variables used inside it count as used.
    for (const auto& [name, fragment] : document.fragments) visit(fragment);
    for (const auto& [name, type] : document.variables)
        EXPECT_TRUE(usedVariables.contains(name)) << "$" << name << " is declared but not used";
    for (const std::string& name : usedVariables)
        EXPECT_TRUE(document.variables.contains(name)) << "$" << name << " is used but not declared";
    for (const auto& [name, fragment] : document.fragments)
        EXPECT_TRUE(spread.contains(name)) << "fragment " << name << " is never spread";
    for (const std::string& type : document.fragmentTypes) EXPECT_EQ(type, "MergeRequest");
    // The checks above don't stop the test, so a document that was read but failed one of them is
    // still returned and its other expectations are reported too.
    return document;
}

// The fields a selection asks for, fragments spread in, as dotted paths of response keys ("author.username").
std::set<std::string> fieldPaths(const Selection& selection, const GraphQLDocument& document,
                                 const std::string& prefix = "") {
    // A set, so a field reached both directly and through a fragment counts once. For author {
    // username } the result holds "author" and "author.username".
    std::set<std::string> paths;
    for (const Selection& field : selection.fields) {
        const std::string path = prefix + field.key();
        paths.insert(path);
        paths.merge(fieldPaths(field, document, path + "."));
    }
    for (const std::string& name : selection.spreads) {
        const auto fragment = document.fragments.find(name);
        // The prefix is passed on unchanged because a fragment's fields stand at the level where
        // it is spread. An unknown fragment is passed over, as readQuery() has reported it
        // already. Fragments must not spread each other in a circle, or this recursion wouldn't
        // end.
        if (fragment != document.fragments.end()) paths.merge(fieldPaths(fragment->second, document, prefix));
    }
    return paths;
}

// The field answering under `key` in `selection`, fragments spread in; fails the test when there is none.
const Selection* findField(const Selection& selection, const GraphQLDocument* document,
                           const std::string& key) {
    for (const Selection& field : selection.fields)
        if (field.key() == key) return &field;
    // Fragments are searched only when a document is given, and only their own fields, not those
    // of fragments they spread in turn.
    if (document) {
        for (const std::string& name : selection.spreads) {
            const auto fragment = document->fragments.find(name);
            if (fragment == document->fragments.end()) continue;
            for (const Selection& field : fragment->second.fields)
                if (field.key() == key) return &field;
        }
    }
    return nullptr;
}

// Turns a missing field into a test failure but returns null all the same, so callers assert on
// the pointer before using it. The pointer leads into the document, which has to stay alive while
// it is used.
const Selection* field(const Selection& selection, const std::string& key,
                       const GraphQLDocument* document = nullptr) {
    const Selection* found = findField(selection, document, key);
    if (!found) ADD_FAILURE() << "no field " << key;
    return found;
}

GraphQLValue variable(std::string name) {
    return {GraphQLValue::Kind::variable, std::move(name)};
}
// Serves for true as well as for enum values such as opened, as the reader gives both the kind
// name.
GraphQLValue enumValue(std::string name) {
    return {GraphQLValue::Kind::name, std::move(name)};
}
GraphQLValue number(std::string digits) {
    return {GraphQLValue::Kind::number, std::move(digits)};
}

// What the merge-request mapping reads of every merge request, and the optional fields it reads when the
// server has them.
const std::set<std::string> mappedFields{"id",
                                         "iid",
                                         "title",
                                         "webUrl",
                                         "draft",
                                         "author",
                                         "author.username",
                                         "headPipeline",
                                         "headPipeline.status",
                                         "approvedBy",
                                         "approvedBy.nodes",
                                         "approvedBy.nodes.username",
                                         "approved",
                                         "conflicts",
                                         "autoMergeEnabled",
                                         "createdAt",
                                         "updatedAt",
                                         "project",
                                         "project.fullPath",
                                         "project.group",
                                         "project.group.avatarUrl"};
const std::set<std::string> optionalFields{"approvalsRequired", "resolvableDiscussionsCount",
                                           "resolvedDiscussionsCount", "detailedMergeStatus"};

// The fields of a merge request a query asks for: the mapped ones, plus the optional ones `fields` allows.
std::set<std::string> expectedFields(const FieldSupport& fields, std::set<std::string> extra = {}) {
    std::set<std::string> expected = mappedFields;
    if (fields.approvalsRequired) expected.insert("approvalsRequired");
    if (fields.discussionCounts) expected.insert({"resolvableDiscussionsCount", "resolvedDiscussionsCount"});
    if (fields.detailedMergeStatus) expected.insert("detailedMergeStatus");
    expected.merge(extra);
    return expected;
}

// The flags stand in the order approvalsRequired, discussionCounts, detailedMergeStatus. The rows
// are all on, which is the default, all off, counts only, all but counts, and status only, so each
// flag is seen on and off and not tied to the others.
const FieldSupport fieldSupports[] = {FieldSupport{}, FieldSupport{false, false, false},
                                      FieldSupport{false, true, false}, FieldSupport{true, false, true},
                                      FieldSupport{false, false, true}};

// Names the combination in failure messages, since the loops run the same expectations for every
// row; a flag prints as 1 or 0.
std::string describe(const FieldSupport& fields) {
    return "approvalsRequired " + std::to_string(fields.approvalsRequired) + ", discussionCounts " +
           std::to_string(fields.discussionCounts) + ", detailedMergeStatus " +
           std::to_string(fields.detailedMergeStatus);
}

TEST(GitLabQueries, OpenMergeRequestsArePagedByGroupAndAuthorWithTheMappedFields) {
    for (const FieldSupport& fields : fieldSupports) {
        SCOPED_TRACE(describe(fields));
        const auto document = readQuery(openMergeRequestsQuery(fields));
        ASSERT_TRUE(document);
        // The cursor is the only nullable variable: the first page has none to send.
        EXPECT_EQ(document->variables,
                  (std::map<std::string, std::string>{
                      {"fullPath", "ID!"}, {"username", "String!"}, {"after", "String"}}));
        const Selection* group = field(document->operation, "group");
        ASSERT_TRUE(group);
        EXPECT_EQ(group->arguments,
                  (std::map<std::string, GraphQLValue>{{"fullPath", variable("fullPath")}}));
        const Selection* requests = field(*group, "mergeRequests");
        ASSERT_TRUE(requests);
        EXPECT_EQ(requests->arguments,
                  (std::map<std::string, GraphQLValue>{{"state", enumValue("opened")},
                                                       {"authorUsername", variable("username")},
                                                       {"includeSubgroups", enumValue("true")},
                                                       {"first", number("100")},
                                                       {"after", variable("after")}}));
        const Selection* nodes = field(*requests, "nodes");
        ASSERT_TRUE(nodes);
        // The nodes may get their fields through a fragment, so the document is passed along to
        // expand it. With all flags off exactly the mapped fields are left.
        EXPECT_EQ(fieldPaths(*nodes, *document), expectedFields(fields));
        const Selection* pageInfo = field(*requests, "pageInfo");
        ASSERT_TRUE(pageInfo);
        EXPECT_EQ(fieldPaths(*pageInfo, *document), (std::set<std::string>{"hasNextPage", "endCursor"}));
    }
}

TEST(GitLabQueries, FinishedMergeRequestsHaveOneBlockPerPendingKind) {
    using Kinds = std::vector<FinishedMergeRequests>;
    // Both kinds and each one alone, because a kind whose pages are exhausted drops out of the
    // query while the other goes on.
    for (const Kinds& kinds : {Kinds{FinishedMergeRequests::merged, FinishedMergeRequests::closed},
                               Kinds{FinishedMergeRequests::merged}, Kinds{FinishedMergeRequests::closed}}) {
        for (const FieldSupport& fields : fieldSupports) {
            SCOPED_TRACE(describe(fields) + ", " + std::to_string(kinds.size()) + " kinds, first " +
                         std::string(rawValue(kinds[0])));
            const auto document = readQuery(finishedMergeRequestsQuery(kinds, fields));
            ASSERT_TRUE(document);
            // Starts with the variables shared by all blocks; the loop below adds two for each
            // kind, for example mergedSince and mergedCursor. The comparison comes after the loop,
            // so a variable left over from a kind that wasn't asked for fails it.
            std::map<std::string, std::string> variables{{"fullPath", "ID!"}, {"username", "String!"}};
            const Selection* group = field(document->operation, "group");
            ASSERT_TRUE(group);
            EXPECT_EQ(group->arguments,
                      (std::map<std::string, GraphQLValue>{{"fullPath", variable("fullPath")}}));
            // The count together with the lookups by name shows that there is no block beyond the
            // kinds asked for.
            ASSERT_EQ(group->fields.size(), kinds.size());
            for (const FinishedMergeRequests kind : kinds) {
                const std::string name(rawValue(kind));
                SCOPED_TRACE(name);
                variables.emplace(name + "Since", "Time!");
                variables.emplace(name + "Cursor", "String");
                const Selection* block = field(*group, name);
                ASSERT_TRUE(block);
                // The block answers under the kind's name, which must be an alias: two plain
                // mergeRequests fields with different arguments would clash in one response.
                EXPECT_EQ(block->name, "mergeRequests");
                // Merged ones by when they were merged; closed ones have no such date, so by their update.
                const std::string since =
                    kind == FinishedMergeRequests::merged ? "mergedAfter" : "updatedAfter";
                EXPECT_EQ(block->arguments,
                          (std::map<std::string, GraphQLValue>{{"state", enumValue(name)},
                                                               {"authorUsername", variable("username")},
                                                               {"includeSubgroups", enumValue("true")},
                                                               {since, variable(name + "Since")},
                                                               {"first", number("100")},
                                                               {"after", variable(name + "Cursor")}}));
                const Selection* pageInfo = field(*block, "pageInfo");
                ASSERT_TRUE(pageInfo);
                EXPECT_EQ(fieldPaths(*pageInfo, *document),
                          (std::set<std::string>{"hasNextPage", "endCursor"}));
                const Selection* nodes = field(*block, "nodes");
                ASSERT_TRUE(nodes);
                // Finished requests also need their state and both dates, from which the mapping
                // takes the closing time.
                EXPECT_EQ(fieldPaths(*nodes, *document),
                          expectedFields(fields, {"state", "mergedAt", "closedAt"}));
            }
            EXPECT_EQ(document->variables, variables);
        }
    }
}

TEST(GitLabQueries, OneMergeRequestByProjectAndIID) {
    for (const FieldSupport& fields : fieldSupports) {
        SCOPED_TRACE(describe(fields));
        const auto document = readQuery(mergeRequestQuery(fields));
        ASSERT_TRUE(document);
        // The iid is declared as String!, in line with the node's iid, which is a JSON string too.
        EXPECT_EQ(document->variables,
                  (std::map<std::string, std::string>{{"fullPath", "ID!"}, {"iid", "String!"}}));
        const Selection* project = field(document->operation, "project");
        ASSERT_TRUE(project);
        EXPECT_EQ(project->arguments,
                  (std::map<std::string, GraphQLValue>{{"fullPath", variable("fullPath")}}));
        const Selection* request = field(*project, "mergeRequest");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->arguments, (std::map<std::string, GraphQLValue>{{"iid", variable("iid")}}));
        EXPECT_EQ(fieldPaths(*request, *document), expectedFields(fields));
    }
}

// The ids travel as string literals: each reads back as exactly the id, under the alias the mapping looks up.
TEST(GitLabQueries, LookupsByIDCarryEachIDUnderItsAlias) {
    // The third id holds quotes, brackets and braces. Written without escaping, it would end the
    // literal early and add a field named evil to the query.
    const std::vector<std::string> ids{"gid://gitlab/MergeRequest/1", "gid://gitlab/MergeRequest/2",
                                       "gid://gitlab/MergeRequest/\") { id } evil: mergeRequest(id: \"3"};
    for (const bool includeClosed : {false, true}) {
        SCOPED_TRACE(includeClosed ? "with closed" : "open only");
        const FieldSupport fields{false, true, true};
        const auto document = readQuery(mergeRequestsByIDQuery(ids, includeClosed, fields));
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->variables.empty());
        // One field for each id plus currentUser, so three ids make four. An id that broke out of
        // its literal would raise this number.
        ASSERT_EQ(document->operation.fields.size(), ids.size() + 1);
        const Selection* viewer = field(document->operation, "currentUser");
        ASSERT_TRUE(viewer);
        EXPECT_EQ(fieldPaths(*viewer, *document), std::set<std::string>{"username"});
        for (std::size_t index = 0; index < ids.size(); ++index) {
            const Selection* request = field(document->operation, mergeRequestAlias(index));
            ASSERT_TRUE(request);
            EXPECT_EQ(request->name, "mergeRequest");
            EXPECT_EQ(
                request->arguments,
                (std::map<std::string, GraphQLValue>{{"id", {GraphQLValue::Kind::string, ids[index]}}}));
            // State is requested either way, so that the caller can tell whether the request is
            // still open; the two dates are added only when closed ones are wanted.
            EXPECT_EQ(
                fieldPaths(*request, *document),
                expectedFields(fields, includeClosed ? std::set<std::string>{"state", "mergedAt", "closedAt"}
                                                     : std::set<std::string>{"state"}));
        }
    }
}

TEST(GitLabQueries, ActivityAsksForWhatTheActivityMappingReads) {
    const std::vector<std::string> ids{"gid://gitlab/MergeRequest/7", "gid://gitlab/MergeRequest/8"};
    const auto document = readQuery(activityQuery(ids));
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->variables.empty());
    // Unlike the lookup by id, this query has no currentUser field, so the number of fields equals
    // the number of ids.
    ASSERT_EQ(document->operation.fields.size(), ids.size());
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const Selection* request = field(document->operation, mergeRequestAlias(index));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->name, "mergeRequest");
        EXPECT_EQ(request->arguments,
                  (std::map<std::string, GraphQLValue>{{"id", {GraphQLValue::Kind::string, ids[index]}}}));
        EXPECT_EQ(
            fieldPaths(*request, *document),
            (std::set<std::string>{
                "state", "conflicts", "diffHeadSha", "headPipeline", "headPipeline.status", "notes",
                "notes.nodes", "notes.nodes.id", "notes.nodes.system", "notes.nodes.body", "notes.nodes.url",
                "notes.nodes.createdAt", "notes.nodes.author", "notes.nodes.author.username",
                "notes.nodes.author.avatarUrl", "notes.nodes.position", "notes.nodes.position.filePath"}));
        // The document is passed because notes may stand in a fragment and not directly in the
        // request.
        const Selection* notes = field(*request, "notes", &*document);
        ASSERT_TRUE(notes);
        // With last, the page is taken from the end of the connection and not from its start.
        EXPECT_EQ(notes->arguments, (std::map<std::string, GraphQLValue>{{"last", number("100")}}));
    }
}

TEST(GitLabQueries, TheViewerQueryAsksForTheUsername) {
    // The temporary string is gone after this statement; the document stays valid because the
    // reader copied the text it kept.
    const auto document = readQuery(std::string(viewerQuery));
    ASSERT_TRUE(document);
    EXPECT_EQ(fieldPaths(document->operation, *document),
              (std::set<std::string>{"currentUser", "currentUser.username"}));
}

TEST(GitLabQueries, StringLiteralEscaping) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\tb\"c\\d\x01", "\"a\\tb\\\"c\\\\d\\u0001\""},
        {"line\nfeed\rreturn", "\"line\\nfeed\\rreturn\""},
        {"\x1f\x0b", "\"\\u001F\\u000B\""},
        {"Ünïcode \x7f", "\"Ünïcode \x7f\""},
        {"\") { id } evil: mergeRequest(id: \"", "\"\\\") { id } evil: mergeRequest(id: \\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(graphQLStringLiteral(c.text), c.literal) << c.text;
}

TEST(GitLabQueries, MergeRequestPathEncodesTheProjectAsOneSegment) {
    struct Case {
        std::string repository;
        std::int64_t number;
        std::string path;
    };
    // Letters, digits and - . _ ~ stay, and everything else is encoded byte by byte, so ü becomes
    // %C3%BC. The slash has to be encoded, or the project would spread over several path segments;
    // that also keeps "../../users" a single segment although its dots stay.
    const Case cases[] = {
        {"grp/proj", 5, "projects/grp%2Fproj/merge_requests/5"},
        {"grp/sub group/my proj", 42, "projects/grp%2Fsub%20group%2Fmy%20proj/merge_requests/42"},
        {"a-b.c_d~e", 1, "projects/a-b.c_d~e/merge_requests/1"},
        {"grp/ü?#&+", 7, "projects/grp%2F%C3%BC%3F%23%26%2B/merge_requests/7"},
        {"../../users", 3, "projects/..%2F..%2Fusers/merge_requests/3"},
    };
    for (const auto& c : cases) EXPECT_EQ(mergeRequestPath(c.repository, c.number), c.path) << c.repository;
}

TEST(GitLabQueries, MergeRequestGlobalIDs) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The fixed prefix must be followed by one or more ASCII digits and nothing else. The digits
    // aren't converted to a number, so leading zeros and a length beyond 64 bits are accepted.
    // Signs, a trailing newline and ids of other types are refused.
    const Case cases[] = {
        {"gid://gitlab/MergeRequest/1", true},
        {"gid://gitlab/MergeRequest/0012345678901234567890", true},
        {"gid://gitlab/MergeRequest/", false},
        {"gid://gitlab/MergeRequest/12a", false},
        {"gid://gitlab/MergeRequest/-1", false},
        {"gid://gitlab/MergeRequest/+1", false},
        {"gid://gitlab/MergeRequest/12\n", false},
        {"gid://gitlab/MergeRequest/\xd9\xa3", false},  // ARABIC-INDIC DIGIT THREE
        {"gid://gitlab/Issue/12", false},
        {"PR_kwDOABCD", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isMergeRequestGlobalID(c.text), c.valid) << c.text;
}

TEST(GitLabQueries, DroppingFieldsFollowsWhatGitLabReports) {
    const auto missing = [](std::string_view field) {
        return "Field '" + std::string(field) + "' doesn't exist on type 'MergeRequest'";
    };
    // The sentence is found anywhere within a longer message. Field name, type and letter case
    // must all match, so the same field missing on Issue doesn't count.
    EXPECT_TRUE(reportsMissingField("approvalsRequired", "x " + missing("approvalsRequired") + " y"));
    EXPECT_FALSE(
        reportsMissingField("approvalsRequired", "Field 'approvalsRequired' doesn't exist on type 'Issue'"));
    EXPECT_FALSE(reportsMissingField("approvalsRequired",
                                     "field 'approvalsrequired' doesn't exist on type "
                                     "'MergeRequest'"));

    // The default has every flag on, so whatever is off in the results below was dropped because
    // of the message.
    const FieldSupport all;
    // One message can report several fields; both are dropped in a single call and the discussion
    // counts stay.
    EXPECT_EQ(
        all.droppingFieldsReportedIn(missing("approvalsRequired") + "; " + missing("detailedMergeStatus")),
        (FieldSupport{false, true, false}));
    // Either of the two count fields switches off the shared flag, as the query asks for both or
    // neither.
    EXPECT_EQ(all.droppingFieldsReportedIn(missing("resolvedDiscussionsCount")),
              (FieldSupport{true, false, true}));
    EXPECT_EQ(all.droppingFieldsReportedIn(missing("resolvableDiscussionsCount")),
              (FieldSupport{true, false, true}));
    // An unrelated error leaves the set equal to what it was, so a caller can tell by comparing
    // that there is nothing to drop.
    EXPECT_EQ(all.droppingFieldsReportedIn("something else broke"), all);
    // A flag that is off stays off.
    EXPECT_EQ((FieldSupport{false, true, true}).droppingFieldsReportedIn("nothing"),
              (FieldSupport{false, true, true}));
}

}  // namespace
}  // namespace tarnwell::gitlab
