/*
 * Holds the tool catalogue as tables indexed by MCPTool::Case and turns a tool call into an IPC
 * request. A tool name is resolved by fromRawValue; request() then drops null arguments, checks
 * the rest against the tool's declaration and builds the params. listEntry() reads the same
 * declaration, so the advertised schema and the checks agree on argument names, types and which
 * are required. The tables are constant once built and handed out by reference, so no call leaves
 * state behind for the next.
 */
#include "TarnwellMCP/Protocol/MCPTool.h"

#include <cmath>

#include "TarnwellMCP/Protocol/ToolArgumentError.h"

namespace tarnwell::mcp {

namespace {

// Read by position: entry n belongs to the nth enumerator of Case, so getEvents, at index 4,
// becomes IPCMethod::events. The order must follow the enum. An entry too few would still compile,
// with the last slots zero-filled.
constexpr std::array<IPCMethod, MCPTool::caseCount> methods = {
    IPCMethod::add,        IPCMethod::watch,       IPCMethod::unwatch,       IPCMethod::list,
    IPCMethod::events,     IPCMethod::setNotes,    IPCMethod::setAutoMerge,  IPCMethod::setCommands,
    IPCMethod::runCommand, IPCMethod::stopCommand, IPCMethod::commandStatus,
};

// Also in Case order. Adjacent literals join into one string, so the comma alone ends an entry:
// dropping one would merge two tools' texts, shift those after them and leave the last entry
// empty.
constexpr std::array<std::string_view, MCPTool::caseCount> descriptions = {
    "Add an open pull request (GitHub) or merge request (GitLab) that the user didn't author to Tarnwell, so "
    "it shows in the user's list and can be watched with watch_pr. Adding one of the user's own PRs is "
    "allowed and harmless. Merged or closed PRs are rejected with an error. Adding a PR that is already "
    "added changes nothing. Returns the pull request.",
    "Start watching an open pull request (GitHub) or merge request (GitLab) that is the user's own or was "
    "added with add_pr; watching any other PR fails until it is added with add_pr. New and edited comments, "
    "the PR starting to conflict with its base branch, its checks failing or passing, and the PR being "
    "merged or closed are delivered to this session as <channel source=\"tarnwell\"> messages when channels "
    "are enabled, and are always available through get_events. Returns the watch, including its id, "
    "hasConflicts (whether it conflicts with its base branch already; only later conflicts become events) "
    "and a wait_for_events shell command: without channels, run it in the background to be woken by the PR's "
    "next events. Watching a PR that is already watched returns the existing watch and subscribes this "
    "session to it.",
    "Stop watching a pull request and delete its watch, including its notes and recorded events. Identify it "
    "by its watch id or its PR URL.",
    "List every watch: id, PR, title, state and notes.",
    "Read recorded watch events (new comments, edited comments, conflicts, checks_failed, checks_passed, "
    "merged, closed) in sequence order. Pass after with the latest_seq of a previous call to get only newer "
    "events; pass watch_id to limit the result to one watch.",
    "Replace the notes kept for a watched PR with the given Markdown. This replaces the existing notes "
    "entirely; read them with list_watches first to keep anything. The user sees the notes in Tarnwell, "
    "where URLs become clickable links.",
    "Turn the forge's native auto-merge on or off for a watched PR, so the forge merges it once its checks "
    "and required reviews pass. Only works on the user's own PRs (ones they authored); it fails on other "
    "people's PRs added with add_pr.",
    "Register the commands for this worktree, such as a dev server, a test watcher or a worker, on a watched "
    "PR, with an optional url to open once the command is up. This replaces the watch's whole list; pass [] "
    "to clear it, and removing a running command stops it. You or the user can then start a command (you "
    "with run_command, the user with its Run button in Tarnwell) and stop it (you with stop_command); read "
    "its state and output with command_status. Tarnwell owns the process, so its Run/Stop button and status "
    "stay accurate. At most 8 commands per watch.",
    "Start a registered command in its working directory. Tarnwell owns the process, so the user sees it "
    "running with a Stop button in Tarnwell, either of you can stop it (you with stop_command), and its "
    "status stays accurate. Prefer this over starting a long-running server or watcher in your own shell. "
    "The command runs in the user's login shell, outside your sandbox. Returns the command's status, the "
    "same shape as a command_status entry; a command that is already running is not started again, and a "
    "missing working directory returns state failed with a message. A command that is being stopped is not "
    "restarted either: it returns state running with stopping true, so call run_command again once "
    "command_status shows it exited. Read its output with command_status.",
    "Stop a registered command that Tarnwell is running, whether you or the user started it: SIGTERM to its "
    "process group, then SIGKILL after 5 seconds if anything in the group is still alive. Returns the "
    "command's status. Stopping a command that is not running does nothing.",
    "Read the status of a watched PR's registered commands: each one's state (notRunning, running with its "
    "pid and whether it is stopping, exited with its status and whether a signal ended it or stop_command "
    "stopped it, or failed with a message) and the last 100 lines of its output. Pass id for a single "
    "command. Use it to check on a command started with run_command or by the user.",
};

constexpr std::string_view refDescription = "The watch id (w_…) or the PR URL.";
constexpr std::string_view urlDescription = "The pull request or merge request URL.";

// The enumerators carry no explicit values, so they run from 0 (addPR) to 10 (commandStatus) and
// fit tables of caseCount entries. A new enumerator needs caseCount raised and an entry in each
// table.
std::size_t indexOf(MCPTool::Case value) {
    return static_cast<std::size_t>(value);
}

MCPTool::Argument stringArgument(std::string_view description) {
    return {MCPTool::ArgumentType::string, std::string(description), std::nullopt};
}

// A name in `required` must also be a key of `arguments`: request() insists on the former but
// checks types and forwards by the latter, so a name in `required` alone would be demanded and
// then dropped.
struct Declaration {
    std::map<std::string, MCPTool::Argument> arguments;
    std::vector<std::string> required;
};

// Entries are stored by the tool's index, so the order of the declare calls below doesn't matter.
// A tool without a call here would keep an empty declaration and look like one that takes no
// arguments.
std::array<Declaration, MCPTool::caseCount> makeDeclarations() {
    using Type = MCPTool::ArgumentType;
    std::array<Declaration, MCPTool::caseCount> table;
    auto declare = [&](MCPTool tool, std::map<std::string, MCPTool::Argument> arguments,
                       std::vector<std::string> required) {
        table[indexOf(tool.value)] = Declaration{std::move(arguments), std::move(required)};
    };
    // The pair is spelled out as the map's own element type, so ref() can stand next to braced
    // entries in the same initializer list.
    auto ref = [] {
        return std::pair<const std::string, MCPTool::Argument>{"ref", stringArgument(refDescription)};
    };

    declare(MCPTool::addPR, {{"url", stringArgument(urlDescription)}}, {"url"});
    declare(MCPTool::watchPR, {{"url", stringArgument(urlDescription)}}, {"url"});
    declare(MCPTool::unwatchPR, {ref()}, {"ref"});
    declare(MCPTool::listWatches, {}, {});
    // Both arguments are optional. "watch_id" is the name the client sees; request() renames it
    // for the app.
    declare(MCPTool::getEvents,
            {{"after", {Type::integer, "Return only events with a seq greater than this.", std::nullopt}},
             {"watch_id", stringArgument("Return only events of this watch id.")}},
            {});
    declare(MCPTool::setNotes, {ref(), {"markdown", stringArgument("The complete new notes, as Markdown.")}},
            {"ref", "markdown"});
    declare(MCPTool::setAutoMerge,
            {ref(),
             {"enabled", {Type::boolean, "true to turn auto-merge on, false to turn it off.", std::nullopt}}},
            {"ref", "enabled"});
    // The only array argument, and so the only one that carries an item schema.
    declare(MCPTool::setCommands,
            {ref(),
             {"commands",
              {Type::array, "The complete new list of commands, in the order Tarnwell shows them.",
               MCPTool::commandItemSchema()}}},
            {"ref", "commands"});
    declare(MCPTool::runCommand, {ref(), {"id", stringArgument("The id of the command to start.")}},
            {"ref", "id"});
    declare(MCPTool::stopCommand, {ref(), {"id", stringArgument("The id of the command to stop.")}},
            {"ref", "id"});
    declare(MCPTool::commandStatus,
            {ref(), {"id", stringArgument("The id of one command; omit it for every command of the watch.")}},
            {"ref"});
    return table;
}

// The table is built on the first call, which the language guards against concurrent first use,
// and lives until the program ends. The references that arguments() and requiredArguments() return
// therefore stay valid.
const Declaration& declaration(MCPTool::Case value) {
    static const std::array<Declaration, MCPTool::caseCount> table = makeDeclarations();
    return table[indexOf(value)];
}

JSONValue stringSchema(std::string_view description) {
    return JSONValue::object({{"type", "string"}, {"description", description}});
}

}  // namespace

const std::array<MCPTool, MCPTool::caseCount>& MCPTool::allCases() {
    static constexpr std::array<MCPTool, caseCount> cases = {
        addPR,        watchPR,     unwatchPR,  listWatches, getEvents,     setNotes,
        setAutoMerge, setCommands, runCommand, stopCommand, commandStatus,
    };
    return cases;
}

// Compares the name with each tool in catalogue order; an unknown name gives nullopt rather than
// an error.
std::optional<MCPTool> MCPTool::fromRawValue(std::string_view name) {
    for (const MCPTool& tool : allCases()) {
        if (tool.rawValue() == name) return tool;
    }
    return std::nullopt;
}

// The name comes from the shared method table by way of the IPC method, so each tool needs a
// method of its own: two tools sharing one would share a name, and fromRawValue would find only
// the first.
std::string_view MCPTool::rawValue() const {
    return ipcMethodInfo(ipcMethod()).tool;
}

IPCMethod MCPTool::ipcMethod() const {
    return methods[indexOf(value)];
}

std::string_view MCPTool::toolDescription() const {
    return descriptions[indexOf(value)];
}

const std::map<std::string, MCPTool::Argument>& MCPTool::arguments() const {
    return declaration(value).arguments;
}

const std::vector<std::string>& MCPTool::requiredArguments() const {
    return declaration(value).required;
}

// "url" is left out of "required", so a command may come without it. The schema only informs the
// client: request() checks that "commands" is an array and does not look at its elements.
const JSONValue& MCPTool::commandItemSchema() {
    static const JSONValue schema = JSONValue::object({
        {"type", "object"},
        {"properties",
         JSONValue::object({
             {"id",
              stringSchema("A stable id, unique in the list: 1-32 lowercase letters, digits and hyphens, "
                           "starting with a letter or digit.")},
             {"label", stringSchema("The name Tarnwell shows the user, 1-60 characters.")},
             {"run", stringSchema("The command line, run by the user's login shell (-l -i -c) so their PATH "
                                  "applies. At most 4096 bytes.")},
             {"workingDirectory",
              stringSchema("The absolute path the command runs in, usually the worktree root.")},
             {"url", stringSchema("An http or https URL the user can open once the command is up, e.g. "
                                  "http://localhost:3000.")},
         })},
        {"required", JSONValue::array({"id", "label", "run", "workingDirectory"})},
    });
    return schema;
}

// "required" keeps the declared order, so set_notes lists "ref" before "markdown". For
// list_watches both loops add nothing, and the entry still has an empty "properties" object and an
// empty "required" array.
JSONValue MCPTool::listEntry() const {
    JSONValue::Object properties;
    for (const auto& [name, argument] : arguments()) {
        JSONValue::Object property{{"type", JSONValue(typeName(argument.type))},
                                   {"description", JSONValue(argument.description)}};
        if (argument.items) property.emplace("items", *argument.items);
        properties.emplace(name, JSONValue(std::move(property)));
    }
    JSONValue::Array required;
    for (const auto& name : requiredArguments()) required.emplace_back(name);
    return JSONValue::object({
        {"name", rawValue()},
        {"description", toolDescription()},
        {"inputSchema", JSONValue::object({{"type", "object"},
                                           {"properties", JSONValue(std::move(properties))},
                                           {"required", JSONValue(std::move(required))}})},
    });
}

std::vector<JSONValue> MCPTool::allListEntries() {
    std::vector<JSONValue> entries;
    for (const MCPTool& tool : allCases()) entries.push_back(tool.listEntry());
    return entries;
}

// For get_events, {"after": 3, "watch_id": "w_1", "x": true} becomes {"after": 3, "watch_ids":
// ["w_1"]}: "x" is not declared, so it is ignored rather than refused.
MCPTool::Request MCPTool::request(const JSONValue::Object& supplied) const {
    // Done before the checks, so a required argument given as null is reported as missing, not as
    // having the wrong type, and an optional one counts as left out.
    const JSONValue::Object present = dropNullArguments(supplied);
    for (const auto& name : requiredArguments()) {
        if (!present.contains(name)) throw ToolArgumentError::missing(name);
    }
    const auto& declared = arguments();
    for (const auto& [name, value] : present) {
        auto found = declared.find(name);
        if (found == declared.end()) continue;
        // Must come before the switch: the get_events case dereferences intValue() of "after"
        // without testing it, which holds only because a value without one has already thrown
        // here.
        if (!matches(value, found->second.type)) throw ToolArgumentError::wrongType(name, found->second.type);
    }

    JSONValue::Object params;
    // An optional argument that was not supplied is left out of the params instead of being sent
    // as null.
    auto forward = [&](const std::string& name) {
        auto found = present.find(name);
        if (found != present.end()) params.emplace(name, found->second);
    };
    switch (value) {
        case Case::listWatches:
            break;
        case Case::getEvents:
            // A negative "after" would quietly mean every event.
            if (auto after = present.find("after"); after != present.end() && *after->second.intValue() < 0) {
                throw ToolArgumentError::negative("after");
            }
            // Zero passes the check above and is forwarded like any other value.
            forward("after");
            if (auto found = present.find("watch_id"); found != present.end()) {
                // The app's parameter is a list, so the single id is wrapped in an array of one.
                // Without "watch_id" the parameter is absent, not an empty list.
                params.emplace("watch_ids", JSONValue::array({found->second}));
            }
            break;
        // A tool whose params differ from its declared arguments in name or shape needs a case of
        // its own above.
        default:
            // Every other tool forwards exactly its declared arguments under their own names.
            for (const auto& [name, argument] : declared) forward(name);
            break;
    }
    return Request{ipcMethod(), JSONValue(std::move(params))};
}

std::string_view MCPTool::typeName(ArgumentType type) {
    switch (type) {
        case ArgumentType::string:
            return "string";
        case ArgumentType::integer:
            return "integer";
        case ArgumentType::boolean:
            return "boolean";
        case ArgumentType::array:
            return "array";
    }
    // Reached only by a value outside the enum, since the switch covers each enumerator.
    return "string";
}

// Like typeName, but with the article, so the result can be set straight into a sentence.
std::string_view MCPTool::phrase(ArgumentType type) {
    switch (type) {
        case ArgumentType::string:
            return "a string";
        case ArgumentType::integer:
            return "an integer";
        case ArgumentType::boolean:
            return "a boolean";
        case ArgumentType::array:
            return "an array";
    }
    return "a string";
}

// Looks at the outer value only: an array matches whatever its elements are.
bool MCPTool::matches(const JSONValue& value, ArgumentType type) {
    switch (type) {
        case ArgumentType::string:
            return value.kind() == JSONValue::Kind::string;
        case ArgumentType::integer:
            // Whole and within the signed 64-bit range: 5 and 5.0 pass, 2.5 and 2^63 do not.
            return value.intValue().has_value();
        case ArgumentType::boolean:
            return value.kind() == JSONValue::Kind::boolean;
        case ArgumentType::array:
            return value.kind() == JSONValue::Kind::array;
    }
    // A type outside the enum matches no value, so request() would refuse the argument.
    return false;
}

// Copies the top-level members only; a null nested inside an array or object stays. For
// command_status, {"ref": "w_1", "id": null} becomes {"ref": "w_1"}, which asks for every command
// of the watch.
JSONValue::Object dropNullArguments(const JSONValue::Object& arguments) {
    JSONValue::Object kept;
    for (const auto& [name, value] : arguments) {
        if (!value.isNull()) kept.emplace(name, value);
    }
    return kept;
}

}  // namespace tarnwell::mcp
