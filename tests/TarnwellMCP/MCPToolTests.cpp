/*
 * Checks the tool catalogue an agent sees and the step that turns a tool's arguments into a
 * backend request. The tests call `MCPTool` directly, so no server, pipe or backend takes part.
 * The first ones hold the catalogue still: names, order, IPC methods, schemas and descriptions.
 * The later ones feed JSON arguments to `request` and compare either the resulting method and
 * params or the text of the `ToolArgumentError`. Tool order is part of what is checked, because
 * the schema test reaches entries by fixed position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellMCP/Protocol/MCPTool.h"
#include "TarnwellMCP/Protocol/ToolArgumentError.h"

namespace tarnwell::mcp {
namespace {

// Returns the object by value because the parsed document is a temporary that dies with the return
// statement. The result of `objectValue` is dereferenced unchecked, so `json` has to be the text
// of a JSON object.
JSONValue::Object arguments(const std::string& json) {
    return *parseJSON(json).objectValue();
}

// Both expected lists follow the order of `allCases`, so position 4 pairs `get_events` with
// `events`. Adding or moving a tool means changing both lists, and also the count and fixed
// indexes in ListEntriesCarryTheSchemas.
TEST(MCPToolTests, CatalogueNamesMethodsAndOrder) {
    std::vector<std::string> names;
    std::vector<std::string> methods;
    for (const MCPTool& tool : MCPTool::allCases()) {
        names.emplace_back(tool.rawValue());
        methods.emplace_back(ipcMethodName(tool.ipcMethod()));
        EXPECT_EQ(MCPTool::fromRawValue(tool.rawValue()), tool);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"add_pr", "watch_pr", "unwatch_pr", "list_watches",
                                               "get_events", "set_notes", "set_auto_merge", "set_commands",
                                               "run_command", "stop_command", "command_status"}));
    EXPECT_EQ(methods, (std::vector<std::string>{"add", "watch", "unwatch", "list", "events", "set_notes",
                                                 "set_auto_merge", "set_commands", "run_command",
                                                 "stop_command", "command_status"}));
    // Lookup is by exact text: neither letter case nor a trailing space is forgiven. That the
    // empty string finds nothing matters to the next test, where a method without a tool has an
    // empty tool column.
    EXPECT_EQ(MCPTool::fromRawValue("Watch_PR"), std::nullopt);
    EXPECT_EQ(MCPTool::fromRawValue("watch_pr "), std::nullopt);
    EXPECT_EQ(MCPTool::fromRawValue(""), std::nullopt);
}

// Each tool sends its own method of the method table, whose tool column names it back; every method with a
// tool is reached by one, and the tool an agent is told to check with exists.
TEST(MCPToolTests, ToolsAndTheMethodTableAgree) {
    std::set<IPCMethod> sent;
    for (const MCPTool& tool : MCPTool::allCases()) {
        SCOPED_TRACE(tool.rawValue());
        // `insert` reports false in `second` when the method is already in the set, so two tools
        // that send the same method fail here.
        EXPECT_TRUE(sent.insert(tool.ipcMethod()).second);
        EXPECT_EQ(ipcMethodInfo(tool.ipcMethod()).tool, tool.rawValue());
    }
    for (const IPCMethodInfo& info : allIPCMethods()) {
        SCOPED_TRACE(info.name);
        const std::optional<MCPTool> tool = MCPTool::fromRawValue(info.tool);
        // Holds in both directions: a filled tool column must name a real tool, and an empty one
        // must find none.
        EXPECT_EQ(tool.has_value(), !info.tool.empty());
        if (tool) {
            EXPECT_EQ(tool->ipcMethod(), info.method);
        }
        // `checkedWith` is itself a method, so its own row is looked up first. Pointing it at a
        // method with an empty tool column would fail here.
        EXPECT_TRUE(MCPTool::fromRawValue(ipcMethodInfo(info.checkedWith).tool).has_value());
    }
}

TEST(MCPToolTests, ListEntriesCarryTheSchemas) {
    auto entries = MCPTool::allListEntries();
    // An assertion that stops the test, because the fixed indexes below go up to 10 and would run
    // past the end of a shorter list.
    ASSERT_EQ(entries.size(), 11u);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const JSONValue& entry = entries[index];
        const MCPTool tool = MCPTool::allCases()[index];
        // A size of 3 together with the three keys read below rules out any extra key in the
        // entry. The schema is held to the same pattern.
        EXPECT_EQ(entry.objectValue()->size(), 3u);
        EXPECT_EQ(*entry["name"], JSONValue(tool.rawValue()));
        EXPECT_EQ(*entry["description"], JSONValue(tool.toolDescription()));
        const JSONValue& schema = *entry["inputSchema"];
        EXPECT_EQ(schema.objectValue()->size(), 3u);
        EXPECT_EQ(*schema["type"], JSONValue("object"));
        for (const auto& [name, property] : *schema["properties"]->objectValue()) {
            // `items` must be present on the `commands` array of `set_commands` and absent on
            // every other property, so a new array argument needs this condition widened.
            EXPECT_EQ(property.find("items") != nullptr, tool == MCPTool::setCommands && name == "commands")
                << tool.rawValue() << " " << name;
        }
    }
    // Index 3 is `list_watches`. A tool without arguments still carries an empty `properties`
    // object and an empty `required` array; neither key is left out.
    EXPECT_EQ(*entries[3]["inputSchema"], parseJSON(R"({"type":"object","properties":{},"required":[]})"));
    EXPECT_EQ(*entries[10]["inputSchema"], parseJSON(R"({"type": "object", "properties": {
        "ref": {"type": "string", "description": "The watch id (w_…) or the PR URL."},
        "id": {"type": "string", "description": "The id of one command; omit it for every command of the watch."}},
        "required": ["ref"]})"));
    EXPECT_EQ(
        *(*entries[4]["inputSchema"])["properties"]->find("after"),
        parseJSON(R"({"type":"integer","description":"Return only events with a seq greater than this."})"));
    // Both arguments of `get_events` may be omitted, which again shows as an empty array. Index 5
    // is `set_notes`, where both are required.
    EXPECT_EQ(*(*entries[4]["inputSchema"])["required"], JSONValue(JSONValue::Array{}));
    EXPECT_EQ(*(*entries[5]["inputSchema"])["required"], JSONValue::array({"ref", "markdown"}));

    const JSONValue& commands = *(*entries[7]["inputSchema"])["properties"]->find("commands");
    EXPECT_EQ(*commands["type"], JSONValue("array"));
    EXPECT_EQ(*commands["items"], MCPTool::commandItemSchema());
    EXPECT_EQ(*MCPTool::commandItemSchema()["required"],
              JSONValue::array({"id", "label", "run", "workingDirectory"}));
    // Five properties against four required names leave at least one field of a command optional.
    EXPECT_EQ(MCPTool::commandItemSchema()["properties"]->objectValue()->size(), 5u);
}

// Two descriptions are compared whole and two by a fragment, so rewording the rest of the latter
// two does not fail this test.
TEST(MCPToolTests, DescriptionsAreTheCatalogueTexts) {
    EXPECT_EQ(MCPTool::listWatches.toolDescription(), "List every watch: id, PR, title, state and notes.");
    EXPECT_EQ(MCPTool::unwatchPR.toolDescription(),
              "Stop watching a pull request and delete its watch, including its notes and recorded events. "
              "Identify it by its watch id or its PR URL.");
    EXPECT_TRUE(MCPTool::watchPR.toolDescription().find("as <channel source=\"tarnwell\"> messages") !=
                std::string_view::npos);
    // Only the wording of the limit is checked here. The cases below show that `request` passes
    // the items of `commands` on without looking into them.
    EXPECT_TRUE(MCPTool::setCommands.toolDescription().ends_with("At most 8 commands per watch."));
}

// An empty `method` marks a case that must be refused, and it also decides how `paramsOrError` is
// read.
struct RequestCase {
    MCPTool tool;
    std::string arguments;
    std::optional<std::string> method;  // the request, when accepted
    std::string paramsOrError;          // its params as JSON, or the error text
};

// The cases share a few rules. Null counts as absent, so a null `url` is reported as missing while
// a null `after` is dropped. Unknown arguments are ignored, even a `ref` of the wrong type for
// `list_watches`. With `{"markdown":5,"other":1}` the missing `ref` is reported before the wrong
// type of `markdown`.
TEST(MCPToolTests, ArgumentsBecomeRequestsOrErrors) {
    // Numbers for `after` show where each check applies. 7.0 is accepted as 7, while 7.5 is no
    // integer. 9223372036854775808 is one above the largest 64-bit value and also fails as no
    // integer, whereas -9223372036854775808 still fits and so fails the range check instead. A
    // single `watch_id` of `w_2` is sent as the array `watch_ids` with one element.
    const std::vector<RequestCase> cases = {
        {MCPTool::addPR, R"({"url":"https://github.com/o/r/pull/1"})", "add",
         R"({"url":"https://github.com/o/r/pull/1"})"},
        {MCPTool::watchPR, R"({"url":"u","extra":5})", "watch", R"({"url":"u"})"},
        {MCPTool::watchPR, R"({"url":null})", std::nullopt, "Missing required argument “url”."},
        {MCPTool::watchPR, R"({})", std::nullopt, "Missing required argument “url”."},
        {MCPTool::watchPR, R"({"url":1})", std::nullopt, "Argument “url” must be a string."},
        {MCPTool::unwatchPR, R"({"ref":"w_1"})", "unwatch", R"({"ref":"w_1"})"},
        {MCPTool::listWatches, R"({"ref":5,"anything":[1]})", "list", R"({})"},
        {MCPTool::getEvents, R"({})", "events", R"({})"},
        {MCPTool::getEvents, R"({"after":0})", "events", R"({"after":0})"},
        {MCPTool::getEvents, R"({"after":7.0})", "events", R"({"after":7})"},
        {MCPTool::getEvents, R"({"after":-9223372036854775808})", std::nullopt,
         "Argument “after” must be 0 or more."},
        {MCPTool::getEvents, R"({"after":-1,"watch_id":"w_2"})", std::nullopt,
         "Argument “after” must be 0 or more."},
        {MCPTool::getEvents, R"({"watch_id":"w_2"})", "events", R"({"watch_ids":["w_2"]})"},
        {MCPTool::getEvents, R"({"after":3,"watch_id":"w_2"})", "events",
         R"({"after":3,"watch_ids":["w_2"]})"},
        {MCPTool::getEvents, R"({"after":null,"watch_id":null})", "events", R"({})"},
        {MCPTool::getEvents, R"({"after":7.5})", std::nullopt, "Argument “after” must be an integer."},
        {MCPTool::getEvents, R"({"after":"7"})", std::nullopt, "Argument “after” must be an integer."},
        {MCPTool::getEvents, R"({"after":true})", std::nullopt, "Argument “after” must be an integer."},
        {MCPTool::getEvents, R"({"after":9223372036854775808})", std::nullopt,
         "Argument “after” must be an integer."},
        {MCPTool::getEvents, R"({"after":1e300})", std::nullopt, "Argument “after” must be an integer."},
        {MCPTool::getEvents, R"({"watch_id":["w_1"]})", std::nullopt,
         "Argument “watch_id” must be a string."},
        {MCPTool::setNotes, R"({"ref":"w_1","markdown":"# hi"})", "set_notes",
         R"({"ref":"w_1","markdown":"# hi"})"},
        {MCPTool::setNotes, R"({"markdown":5,"other":1})", std::nullopt, "Missing required argument “ref”."},
        {MCPTool::setNotes, R"({"ref":"w_1"})", std::nullopt, "Missing required argument “markdown”."},
        {MCPTool::setAutoMerge, R"({"ref":"w_1","enabled":false})", "set_auto_merge",
         R"({"ref":"w_1","enabled":false})"},
        {MCPTool::setAutoMerge, R"({"ref":"w_1","enabled":"true"})", std::nullopt,
         "Argument “enabled” must be a boolean."},
        {MCPTool::setCommands, R"({"ref":"w_1","commands":[1,{},"x"]})", "set_commands",
         R"({"ref":"w_1","commands":[1,{},"x"]})"},
        {MCPTool::setCommands, R"({"ref":"w_1","commands":{}})", std::nullopt,
         "Argument “commands” must be an array."},
        {MCPTool::runCommand, R"({"ref":"w_1","id":"dev"})", "run_command", R"({"ref":"w_1","id":"dev"})"},
        {MCPTool::stopCommand, R"({"ref":"w_1","id":"dev","force":true})", "stop_command",
         R"({"ref":"w_1","id":"dev"})"},
        {MCPTool::stopCommand, R"({"ref":"w_1"})", std::nullopt, "Missing required argument “id”."},
        {MCPTool::commandStatus, R"({"ref":"w_1"})", "command_status", R"({"ref":"w_1"})"},
        {MCPTool::commandStatus, R"({"ref":"w_1","id":null})", "command_status", R"({"ref":"w_1"})"},
        {MCPTool::commandStatus, R"({"ref":"w_1","id":"dev"})", "command_status",
         R"({"ref":"w_1","id":"dev"})"},
        {MCPTool::commandStatus, R"({"ref":"w_1","id":3})", std::nullopt, "Argument “id” must be a string."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.tool.rawValue()) + " " + testCase.arguments);
        if (testCase.method) {
            auto request = testCase.tool.request(arguments(testCase.arguments));
            EXPECT_EQ(ipcMethodName(request.method), *testCase.method);
            // Compares parsed values rather than text, so spacing in the table has no effect.
            EXPECT_EQ(request.params, parseJSON(testCase.paramsOrError));
        } else {
            try {
                testCase.tool.request(arguments(testCase.arguments));
                // Reached only when the call returns instead of throwing. It records the failure
                // and lets the loop go on; an exception of another type would leave the loop and
                // skip the remaining cases.
                ADD_FAILURE() << "accepted";
            } catch (const ToolArgumentError& error) {
                EXPECT_EQ(std::string(error.what()), testCase.paramsOrError);
            }
        }
    }
}

// The nearest double to 9007199254740993 is 9007199254740992. Since `after` asks for events with a
// greater seq, a rounded value would bring back the event numbered 9007199254740993 that the
// caller had already passed.
TEST(MCPToolTests, NumbersPassOnUnchanged) {
    // 2^53 + 1 survives only when the exact integer of the argument is forwarded, not a double copy.
    auto request = MCPTool::getEvents.request(arguments(R"({"after":9007199254740993})"));
    EXPECT_EQ(request.params["after"]->exactInt64(), 9007199254740993);
}

TEST(MCPToolTests, ErrorsCompareByCaseAndData) {
    // Equality covers the kind of error and what it carries: the argument name, and for a wrong
    // type also the type that was expected.
    EXPECT_EQ(ToolArgumentError::missing("ref"), ToolArgumentError::missing("ref"));
    EXPECT_FALSE(ToolArgumentError::missing("ref") == ToolArgumentError::missing("id"));
    EXPECT_FALSE(ToolArgumentError::wrongType("id", MCPTool::ArgumentType::string) ==
                 ToolArgumentError::wrongType("id", MCPTool::ArgumentType::integer));
    // Only null is dropped. Keeping 0 and false matters because `after` 0 and `enabled` false are
    // real values that must reach the request.
    EXPECT_EQ(dropNullArguments(arguments(R"({"a":null,"b":0,"c":false})")),
              arguments(R"({"b":0,"c":false})"));
}

}  // namespace
}  // namespace tarnwell::mcp
