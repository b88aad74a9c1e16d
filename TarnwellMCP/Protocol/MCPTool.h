#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/IPC/IPCMethod.h"
#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell::mcp {

// One tool the helper offers over MCP, and the IPC method it becomes. Pure: no state, no input or output.
// The tool's name is the method table's tool column (TarnwellCore/IPC/IPCMethod.h).
//
//     auto tool = MCPTool::fromRawValue("get_events");     // MCPTool::getEvents
//     auto [method, params] = tool->request(arguments);   // IPCMethod::events, {"after": 3}
struct MCPTool {
    enum class Case {
        addPR,
        watchPR,
        unwatchPR,
        listWatches,
        getEvents,
        setNotes,
        setAutoMerge,
        setCommands,
        runCommand,
        stopCommand,
        commandStatus,
    };
    static constexpr std::size_t caseCount = 11;

    // JSON-Schema type names.
    enum class ArgumentType { string, integer, boolean, array };

    struct Argument {
        ArgumentType type;
        std::string description;
        std::optional<JSONValue> items;  // the schema of one element, for an array argument
    };

    struct Request {
        IPCMethod method;
        JSONValue params;

        friend bool operator==(const Request&, const Request&) = default;
    };

    Case value;

    static const MCPTool addPR;
    static const MCPTool watchPR;
    static const MCPTool unwatchPR;
    static const MCPTool listWatches;
    static const MCPTool getEvents;
    static const MCPTool setNotes;
    static const MCPTool setAutoMerge;
    static const MCPTool setCommands;
    static const MCPTool runCommand;
    static const MCPTool stopCommand;
    static const MCPTool commandStatus;

    // In catalogue order, which is also the order of "tools/list".
    static const std::array<MCPTool, caseCount>& allCases();

    // Exact, case-sensitive tool names only.
    static std::optional<MCPTool> fromRawValue(std::string_view name);
    std::string_view rawValue() const;
    IPCMethod ipcMethod() const;

    std::string_view toolDescription() const;
    const std::map<std::string, Argument>& arguments() const;
    // In the order they are checked and listed in the schema's "required".
    const std::vector<std::string>& requiredArguments() const;

    // The schema of one element of set_commands' "commands"; built once, shared, safe from any thread.
    static const JSONValue& commandItemSchema();

    // {"name", "description", "inputSchema"}: the tool's entry in "tools/list".
    JSONValue listEntry() const;
    static std::vector<JSONValue> allListEntries();

    // Checks the call's arguments (null counts as absent; required ones first, in order; then the declared
    // ones' types) and builds the IPC request from the declared arguments only. Throws ToolArgumentError.
    Request request(const JSONValue::Object& arguments) const;

    static std::string_view typeName(ArgumentType type);
    // "a string", "an integer", "a boolean", "an array".
    static std::string_view phrase(ArgumentType type);
    static bool matches(const JSONValue& value, ArgumentType type);

    friend bool operator==(const MCPTool&, const MCPTool&) = default;
};

inline constexpr MCPTool MCPTool::addPR{Case::addPR};
inline constexpr MCPTool MCPTool::watchPR{Case::watchPR};
inline constexpr MCPTool MCPTool::unwatchPR{Case::unwatchPR};
inline constexpr MCPTool MCPTool::listWatches{Case::listWatches};
inline constexpr MCPTool MCPTool::getEvents{Case::getEvents};
inline constexpr MCPTool MCPTool::setNotes{Case::setNotes};
inline constexpr MCPTool MCPTool::setAutoMerge{Case::setAutoMerge};
inline constexpr MCPTool MCPTool::setCommands{Case::setCommands};
inline constexpr MCPTool MCPTool::runCommand{Case::runCommand};
inline constexpr MCPTool MCPTool::stopCommand{Case::stopCommand};
inline constexpr MCPTool MCPTool::commandStatus{Case::commandStatus};

// The same arguments without the members whose value is JSON null.
JSONValue::Object dropNullArguments(const JSONValue::Object& arguments);

}  // namespace tarnwell::mcp
