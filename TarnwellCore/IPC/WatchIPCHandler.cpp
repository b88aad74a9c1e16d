/*
 * Answers watch requests by turning a method name and its JSON parameters into calls on the engine
 * or the command supervisor, and encodes what they return. handleAtOnce() gives an answer only if
 * one is ready, while handle() goes through the full dispatch and may wait. Alongside them, a
 * listener thread takes the engine's changes from a channel, pushes events and prunes
 * subscriptions to watches that are gone. Requests and listener share one WatchSubscriptions
 * object, on which both entry points bracket their work with beginCall() and endCall().
 */
#include "TarnwellCore/IPC/WatchIPCHandler.h"

#include <string_view>
#include <vector>

#include "TarnwellCore/Commands/CommandSupervisor.h"
#include "TarnwellCore/IPC/CommandStateObject.h"
#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPC/IPCParameters.h"
#include "TarnwellCore/IPC/WatchDelivery.h"
#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/WatchError.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Watch/WatchEngine.h"

namespace tarnwell {

namespace {

constexpr std::int64_t failureCode = 1;
constexpr std::int64_t unknownMethodCode = -32601;
constexpr std::int64_t encodingFailureCode = -32603;

// An encoding failure gets a code of its own, so the caller can tell it from a failed operation,
// which mapped() reports as code 1.
template <class Record>
JSONValue encodeResult(const Record& record) {
    try {
        return toJSON(record, DateStyle::iso8601);
    } catch (const std::exception& error) {
        throw IPCError(encodingFailureCode, std::string("Couldn't encode the result: ") + error.what());
    }
}

template <class Record>
JSONValue encodeList(const std::vector<Record>& records) {
    JSONValue::Array array;
    array.reserve(records.size());
    for (const auto& record : records) array.push_back(encodeResult(record));
    return JSONValue(std::move(array));
}

// Runs an engine or supervisor operation; its failures reach the agent as code 1 with their sentence.
template <class Body>
decltype(auto) mapped(Body&& body) {
    // Handlers are tried in order, so the two that rethrow must stay ahead of the general one: an
    // IPCError keeps the code it was thrown with, and a Cancelled leaves as itself instead of
    // becoming code 1.
    try {
        return std::forward<Body>(body)();
    } catch (const IPCError&) {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        throw IPCError(failureCode, error.what());
    }
}

struct ResolvedCommands {
    Watch watch;
    std::vector<WatchCommand> commands;
};

// With an id, the result holds exactly one command or the call throws; without one, it holds all
// of the watch's commands, possibly none. For commands "a" and "b" and the id "b", the loop skips
// "a", takes "b" and stops. The watch and commands are held by value, so the result doesn't follow
// later changes in the engine.
ResolvedCommands resolveCommands(WatchEngine& engine, const std::string& reference,
                                 const std::optional<std::string>& id) {
    return mapped([&] {
        auto watch = engine.findWatch(reference);
        if (!watch) throw WatchError::unknownWatch(reference);
        ResolvedCommands result{*watch, {}};
        for (const auto& command : watch->commands) {
            if (id && command.id != *id) continue;
            result.commands.push_back(command);
            if (id) break;
        }
        if (id && result.commands.empty()) throw WatchError::unknownCommand(watch->id, *id);
        return result;
    });
}

WatchIDs toSet(const std::vector<std::string>& ids) {
    return WatchIDs(ids.begin(), ids.end());
}

// Ends a call of the handler on the connection's subscriptions, however it ends.
struct EndCall {
    WatchSubscriptions& subscriptions;
    IPCConnectionID connection;
    ~EndCall() { subscriptions.endCall(connection); }
};

struct EventsQuery {
    std::optional<std::int64_t> after;
    // Nullopt when the request has no "watch_ids", which differs from an empty set, the result of
    // an empty list. The engine is handed that difference unchanged.
    std::optional<WatchIDs> watchIDs;
};

EventsQuery eventsQuery(const IPCParameters& params) {
    EventsQuery query{params.optionalInt("after"), std::nullopt};
    if (const auto ids = params.optionalStrings("watch_ids")) query.watchIDs = toSet(*ids);
    return query;
}

JSONValue eventsResult(const WatchEngine::EventsPage& page) {
    return JSONValue::object({{"events", encodeList(page.events)}, {"latest_seq", page.lastSeq}});
}

// A missing list is an error, but an empty one is valid: both callers then skip subscribing and
// still answer ok.
WatchIDs subscribeQuery(const IPCParameters& params) {
    const auto ids = params.optionalStrings("watch_ids");
    if (!ids) throwMissingParameter("watch_ids");
    return toSet(*ids);
}

// Runs on the listener's thread until pop() yields nothing. The engine is held weakly and locked
// only while one change is handled, so a listener waiting for the next change doesn't keep it
// alive.
void listen(std::stop_token stop, std::shared_ptr<Channel<WatchChange>> changes,
            std::weak_ptr<WatchEngine> weakEngine, std::shared_ptr<WatchSubscriptions> subscriptions,
            IPCPushFunction push) {
    while (auto change = changes->pop(stop)) {
        if (std::holds_alternative<WatchChange::WatchesChanged>(change->value)) {
            // The list carried by the change may be older than the engine's by now.
            if (auto engine = weakEngine.lock()) {
                WatchIDs ids;
                for (const auto& watch : engine->watches()) ids.insert(watch.id);
                subscriptions->prune(ids);
            }
        } else if (const auto* event = std::get_if<WatchChange::Event>(&change->value)) {
            // The event is passed on even if the engine is gone, with a null pointer in its place.
            // The local shared pointer keeps a live engine in existence until the push returns.
            auto engine = weakEngine.lock();
            pushLiveEvent(event->event, engine.get(), *subscriptions, push);
        }
    }
}

}  // namespace

WatchIPCHandler::WatchIPCHandler(std::shared_ptr<WatchEngine> engine,
                                 std::shared_ptr<CommandSupervisor> supervisor, IPCPushFunction push)
    : engine_(std::move(engine)),
      supervisor_(std::move(supervisor)),
      push_(std::move(push)),
      subscriptions_(std::make_shared<WatchSubscriptions>()) {
    // The task captures copies and shared pointers rather than `this`, so it reaches no member of
    // the handler. It starts in the constructor's body, once `subscriptions_` has been made.
    listener_ = Task("ipc-listener", [changes = engine_->changes(), weakEngine = std::weak_ptr(engine_),
                                      subscriptions = subscriptions_, push = push_](std::stop_token stop) {
        listen(stop, changes, weakEngine, subscriptions, push);
    });
}

WatchIPCHandler::~WatchIPCHandler() {
    // The stop request has to come first: it is what gets the listener out of waiting on the
    // channel, and join() would otherwise wait along with it.
    listener_.requestStop();
    listener_.join();
}

void WatchIPCHandler::connectionClosed(IPCConnectionID connection) {
    subscriptions_->connectionClosed(connection);
}

std::int64_t WatchIPCHandler::resend(const SequenceNumbers& seqs) {
    return resendEvents(*engine_, seqs, *subscriptions_, push_);
}

// The names here must match those in dispatch(), and a method given `immediateWhenReady` also
// needs a branch in handleAtOnce(), which returns nullopt for the rest.
IPCLane WatchIPCHandler::lane(const std::string& method) const {
    if (method == "add" || method == "watch" || method == "set_auto_merge" || method == "run_command" ||
        method == "stop_command") {
        return IPCLane::slow;
    }
    // The saved list is read under the engine's lock without waiting for a save.
    if (method == "list") return IPCLane::immediate;
    // Answered from the saved state when they would change nothing; otherwise they wait for a save.
    // "command_status" reads the command's log file and "set_notes" always saves: both stay on workers.
    if (method == "events" || method == "subscribe") return IPCLane::immediateWhenReady;
    // An unknown name gets this lane too; it is dispatch() that rejects it.
    return IPCLane::quick;
}

// Nullopt means that no answer was given, either because it isn't ready or because the method has
// no quick form; handle() accepts the same arguments and can wait. Bad parameters throw here just
// as they do there.
std::optional<JSONValue> WatchIPCHandler::handleAtOnce(const std::string& method, const JSONValue& params,
                                                       IPCConnectionID connection, std::stop_token stop) {
    subscriptions_->beginCall(connection);
    // Made after beginCall(), so endCall() runs only for a call that began, and also when parsing
    // or the engine throws.
    EndCall endCall{*subscriptions_, connection};
    const IPCParameters parameters(params);
    if (method == "events") {
        const EventsQuery query = eventsQuery(parameters);
        const auto page = mapped([&] { return engine_->eventsAtOnce(query.after, query.watchIDs); });
        if (!page) return std::nullopt;
        return eventsResult(*page);
    }
    if (method == "subscribe") {
        const WatchIDs watchIDs = subscribeQuery(parameters);
        // An empty list short-circuits past subscribeAtOnce() and is answered ok; for other lists,
        // false from it leaves the request unanswered.
        if (!watchIDs.empty() && !subscribeAtOnce(*engine_, watchIDs, connection, *subscriptions_, stop)) {
            return std::nullopt;
        }
        return JSONValue::object({{"ok", true}});
    }
    return std::nullopt;
}

JSONValue WatchIPCHandler::handle(const std::string& method, const JSONValue& params,
                                  IPCConnectionID connection, std::stop_token stop) {
    subscriptions_->beginCall(connection);
    EndCall endCall{*subscriptions_, connection};
    return dispatch(method, IPCParameters(params), connection, stop);
}

JSONValue WatchIPCHandler::dispatch(const std::string& method, const IPCParameters& params,
                                    IPCConnectionID connection, std::stop_token stop) {
    WatchEngine& engine = *engine_;
    if (method == "add") {
        const auto url = params.requiredString("url");
        return encodeResult(mapped([&] { return engine.add(url, stop); }));
    }
    if (method == "watch") {
        const auto url = params.requiredString("url");
        // The id to subscribe to comes from the engine's result, so the watch is made first.
        // Subscribing and replaying finish before the result is returned, so pushes for the new
        // watch can precede the answer to this request.
        const Watch watch = mapped([&] { return engine.watch(url, stop); });
        subscribeAndReplay(engine, {watch.id}, connection, *subscriptions_, push_, stop);
        return encodeResult(watch);
    }
    if (method == "unwatch") {
        const auto reference = params.requiredString("ref");
        mapped([&] { engine.unwatch(reference); });
        return JSONValue::object({{"ok", true}});
    }
    if (method == "list") {
        return JSONValue::object({{"watches", encodeList(engine.watches())}});
    }
    if (method == "events") {
        const EventsQuery query = eventsQuery(params);
        return eventsResult(mapped([&] { return engine.events(query.after, query.watchIDs); }));
    }
    if (method == "set_notes") {
        const auto reference = params.requiredString("ref");
        const auto markdown = params.requiredString("markdown");
        return encodeResult(mapped([&] { return engine.setNotes(reference, markdown); }));
    }
    if (method == "set_auto_merge") {
        const auto reference = params.requiredString("ref");
        const bool enabled = params.requiredBool("enabled");
        return encodeResult(mapped([&] { return engine.setAutoMerge(reference, enabled, stop); }));
    }
    if (method == "subscribe") {
        const WatchIDs watchIDs = subscribeQuery(params);
        // Unlike the branch in handleAtOnce(), this one takes the push function and may wait, so
        // it serves the requests that couldn't be answered there.
        if (!watchIDs.empty()) subscribeAndReplay(engine, watchIDs, connection, *subscriptions_, push_, stop);
        return JSONValue::object({{"ok", true}});
    }
    if (method == "resend") {
        const auto seqs = params.requiredInts("seqs");
        const std::int64_t reached = resend(SequenceNumbers(seqs.begin(), seqs.end()));
        return JSONValue::object({{"connections", reached}});
    }
    if (method == "set_commands") {
        const auto reference = params.requiredString("ref");
        const auto commands = params.requiredCommands("commands");
        return encodeResult(mapped([&] { return engine.setCommands(reference, commands); }));
    }
    if (method == "run_command" || method == "stop_command") {
        const auto reference = params.requiredString("ref");
        const auto id = params.requiredString("id");
        const auto resolved = resolveCommands(engine, reference, id);
        // front() is valid because the id is required here, and resolveCommands() throws rather
        // than return an empty list for an id. `command` refers into `resolved`, which must
        // therefore outlive it.
        const WatchCommand& command = resolved.commands.front();
        if (method == "run_command") {
            // Without a supervisor the two methods differ: running fails with code 1, while
            // stopping does nothing and goes on to report the command's state.
            if (!supervisor_) throw IPCError(failureCode, "Tarnwell can't run commands in this process.");
            mapped([&] { supervisor_->start(resolved.watch.id, command.id); });
        } else if (supervisor_) {
            mapped([&] { supervisor_->stop(resolved.watch.id, command.id); });
        }
        // The state is built after the start or stop call has returned, from the watch and command
        // as they were resolved before it.
        return mapped([&] { return commandStateObject(resolved.watch, command, supervisor_.get()); });
    }
    if (method == "command_status") {
        const auto reference = params.requiredString("ref");
        const auto id = params.optionalString("id");
        const auto resolved = resolveCommands(engine, reference, id);
        // The answer is an array even when an id picks out a single command. A watch with three
        // commands and no id in the request gives three states, and one without commands gives an
        // empty array.
        JSONValue::Array states;
        for (const auto& command : resolved.commands) {
            states.push_back(
                mapped([&] { return commandStateObject(resolved.watch, command, supervisor_.get()); }));
        }
        return JSONValue(std::move(states));
    }
    throw IPCError(unknownMethodCode, "Unknown method “" + method + "”.");
}

}  // namespace tarnwell
