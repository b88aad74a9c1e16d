/*
 * Builds the JSON description of a command in three steps: the fields copied from the command, the
 * keys that belong to its current state, and the tail of its output. The state is a variant, and
 * the visitor writes the keys of the alternative it finds, so a reader should look at "state"
 * before expecting the others.
 */
#include "TarnwellCore/IPCServer/CommandStateObject.h"

#include <variant>

#include "TarnwellCore/Commands/CommandSupervisor.h"
#include "TarnwellCore/JSON/ISO8601.h"

namespace tarnwell {

namespace {

constexpr std::int64_t outputTailLines = 100;

// Merges several lambdas into one visitor: each base brings its own call operator, and overload
// resolution picks the one for the alternative's type. An alternative that no case accepts does
// not compile.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

JSONValue commandStateObject(const Watch& watch, const WatchCommand& command,
                             const CommandSupervisor* supervisor) {
    JSONValue::Object object{
        {"id", command.id},
        {"label", command.label},
        {"run", command.run},
        {"workingDirectory", command.workingDirectory},
        {"url", command.url ? JSONValue(command.url->absoluteString()) : JSONValue(nullptr)},
    };
    // Read once, so that the state keys below come from one value. The stopping flag and the
    // output tail are asked for separately and may belong to a later moment.
    const CommandState state =
        supervisor != nullptr ? supervisor->state(watch.id, command.id) : CommandState{};
    std::visit(Overloaded{
                   [&](const CommandState::NotRunning&) { object["state"] = "notRunning"; },
                   [&](const CommandState::Running& running) {
                       object["state"] = "running";
                       object["pid"] = running.pid;
                       object["startedAt"] = iso8601String(running.startedAt);
                       object["stopping"] =
                           supervisor != nullptr && supervisor->isStopping(watch.id, command.id);
                   },
                   [&](const CommandState::Exited& exited) {
                       object["state"] = "exited";
                       object["status"] = exited.status;
                       object["signaled"] = exited.signaled;
                       object["stopped"] = exited.stopped;
                       object["endedAt"] = iso8601String(exited.endedAt);
                   },
                   [&](const CommandState::Failed& failed) {
                       object["state"] = "failed";
                       object["message"] = failed.message;
                   },
               },
               state.value);
    object["outputTail"] =
        supervisor != nullptr ? supervisor->outputTail(watch.id, command.id, outputTailLines) : std::string();
    return JSONValue(std::move(object));
}

}  // namespace tarnwell
