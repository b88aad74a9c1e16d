#include "TarnwellCore/IPCServer/WatchIPCHandler.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "TarnwellCore/Commands/CommandSupervisor.h"
#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPC/IPCMethod.h"
#include "TarnwellCore/IPCServer/CommandStateObject.h"
#include "TarnwellCore/IPCServer/IPCParameters.h"
#include "TarnwellCore/IPCServer/WatchDelivery.h"
#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/WatchError.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Watch/StoreContent.h"
#include "TarnwellCore/Watch/WatchEngine.h"

namespace tarnwell {

namespace {

constexpr std::int64_t failureCode = 1;
constexpr std::int64_t unknownMethodCode = -32601;
constexpr std::int64_t encodingFailureCode = -32603;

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
    try {
        return std::forward<Body>(body)();
    } catch (const IPCError&) {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const Error& error) {
        // The whole sentence: `what()` ends at a NUL in a value it quotes.
        throw IPCError(failureCode, error.message());
    } catch (const std::exception& error) {
        throw IPCError(failureCode, error.what());
    }
}

// The launcher hands the working directory and the run string to the system as C strings, which end at the
// first NUL: the command would run elsewhere, or run something else, than what was registered and shown.
void refuseNULs(const std::vector<WatchCommand>& commands) {
    for (const auto& command : commands) {
        if (command.workingDirectory.find('\0') != std::string::npos) {
            throw IPCError(failureCode, "Command “" + command.id + "” has working directory “" +
                                            command.workingDirectory + "”, which contains a NUL character.");
        }
        if (command.run.find('\0') != std::string::npos) {
            throw IPCError(failureCode,
                           "Command “" + command.id + "” has a run string that contains a NUL character.");
        }
    }
}

struct ResolvedCommands {
    Watch watch;
    std::vector<WatchCommand> commands;
};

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

// "run_command" and "stop_command": the watch of "ref" and its command "id", read in that order.
ResolvedCommands resolveOneCommand(WatchEngine& engine, const IPCParameters& params) {
    const auto reference = params.requiredString("ref");
    const auto id = params.requiredString("id");
    return resolveCommands(engine, reference, id);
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
    std::optional<WatchIDs> watchIDs;
};

EventsQuery eventsQuery(const IPCParameters& params) {
    EventsQuery query{params.optionalSequenceNumber("after"), std::nullopt};
    if (const auto ids = params.optionalStrings("watch_ids")) query.watchIDs = toSet(*ids);
    return query;
}

// An id in "watch_ids" that names no watch fails the call as an unknown watch fails every other method;
// an empty answer would read as "no events yet" to an agent holding a wrong or stale id. `isKnown` tells
// whether a watch has exactly that id.
template <class IsKnown>
void requireKnownWatches(const EventsQuery& query, IsKnown&& isKnown) {
    if (!query.watchIDs) return;
    for (const auto& id : *query.watchIDs) {
        if (!isKnown(id)) throw IPCError(failureCode, WatchError::unknownWatch(id).message());
    }
}

JSONValue eventsResult(const WatchEngine::EventsPage& page) {
    return JSONValue::object({{"events", encodeList(page.events)}, {"latest_seq", page.lastSeq}});
}

WatchIDs subscribeQuery(const IPCParameters& params) {
    const auto ids = params.optionalStrings("watch_ids");
    if (!ids) throwMissingParameter("watch_ids");
    return toSet(*ids);
}

void listen(std::stop_token stop, std::shared_ptr<Channel<WatchChange>> changes,
            std::weak_ptr<WatchEngine> weakEngine, std::shared_ptr<WatchSubscriptions> subscriptions,
            IPCPushFunction push) {
    while (auto change = changes->pop(stop)) {
        if (std::holds_alternative<WatchChange::WatchesChanged>(change->value)) {
            // The list carried by the change may be older than the engine's by now. Only the ids are read,
            // from the shared records, so no watch is copied; and only when some agent is subscribed, as
            // the list changes with every poll pass and every change an agent makes. A subscription made
            // meanwhile is to a watch that the subscribing call found.
            if (subscriptions->isEmpty()) continue;
            if (auto engine = weakEngine.lock()) {
                WatchIDs ids;
                for (const auto& record : engine->watchRecords()) ids.insert(record->value.id);
                subscriptions->prune(ids);
            }
        } else if (const auto* event = std::get_if<WatchChange::Event>(&change->value)) {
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
    listener_ = Task("ipc-listener", [changes = engine_->changes(), weakEngine = std::weak_ptr(engine_),
                                      subscriptions = subscriptions_, push = push_](std::stop_token stop) {
        listen(stop, changes, weakEngine, subscriptions, push);
    });
}

WatchIPCHandler::~WatchIPCHandler() {
    listener_.requestStop();
    listener_.join();
}

void WatchIPCHandler::connectionClosed(IPCConnectionID connection) {
    subscriptions_->connectionClosed(connection);
}

std::int64_t WatchIPCHandler::resend(const SequenceNumbers& seqs) {
    return resendEvents(*engine_, seqs, *subscriptions_, push_);
}

IPCLane WatchIPCHandler::lane(const std::string& method) const {
    const std::optional<IPCMethod> known = ipcMethodNamed(method);
    return known ? ipcMethodInfo(*known).lane : IPCLane::quick;
}

std::optional<JSONValue> WatchIPCHandler::handleAtOnce(const std::string& method, const JSONValue& params,
                                                       IPCConnectionID connection, std::stop_token stop) {
    subscriptions_->beginCall(connection);
    EndCall endCall{*subscriptions_, connection};
    const IPCParameters parameters(params);
    const std::optional<IPCMethod> known = ipcMethodNamed(method);
    if (known == IPCMethod::events) {
        const EventsQuery query = eventsQuery(parameters);
        if (query.watchIDs && !query.watchIDs->empty()) {
            // Against the watches on disk, which the page is read from as well.
            const auto saved = engine_->savedStore();
            const bool allKnown =
                std::all_of(query.watchIDs->begin(), query.watchIDs->end(), [&](const auto& id) {
                    return std::any_of(saved->watches.begin(), saved->watches.end(),
                                       [&](const auto& record) { return record->value.id == id; });
                });
            // An unknown id: the worker's path answers, failing the call.
            if (!allKnown) return std::nullopt;
        }
        const auto page = mapped([&] { return engine_->eventsAtOnce(query.after, query.watchIDs); });
        if (!page) return std::nullopt;
        return eventsResult(*page);
    }
    if (known == IPCMethod::subscribe) {
        const WatchIDs watchIDs = subscribeQuery(parameters);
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
    using Serve = JSONValue (WatchIPCHandler::*)(const IPCParameters&, IPCConnectionID, std::stop_token);
    // The handler column of the method table, in the order of its enumerators.
    static constexpr std::array<Serve, ipcMethodCount> serving = {
#define TARNWELL_IPC_METHOD_SERVING(method, name, lane, retry, handler, tool, checkedWith) \
    &WatchIPCHandler::handler,
        TARNWELL_IPC_METHODS(TARNWELL_IPC_METHOD_SERVING)
#undef TARNWELL_IPC_METHOD_SERVING
    };
    const std::optional<IPCMethod> known = ipcMethodNamed(method);
    if (!known) throw IPCError(unknownMethodCode, "Unknown method “" + method + "”.");
    return (this->*serving[static_cast<std::size_t>(*known)])(params, connection, stop);
}

JSONValue WatchIPCHandler::serveAdd(const IPCParameters& params, IPCConnectionID, std::stop_token stop) {
    const auto url = params.requiredString("url");
    return encodeResult(mapped([&] { return engine_->add(url, stop); }));
}

JSONValue WatchIPCHandler::serveWatch(const IPCParameters& params, IPCConnectionID connection,
                                      std::stop_token stop) {
    const auto url = params.requiredString("url");
    const Watch watch = mapped([&] { return engine_->watch(url, stop); });
    subscribeAndReplay(*engine_, {watch.id}, connection, *subscriptions_, push_, stop);
    return encodeResult(watch);
}

JSONValue WatchIPCHandler::serveUnwatch(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const auto reference = params.requiredString("ref");
    mapped([&] { engine_->unwatch(reference); });
    return JSONValue::object({{"ok", true}});
}

JSONValue WatchIPCHandler::serveList(const IPCParameters&, IPCConnectionID, std::stop_token) {
    // Each record carries its watch's JSON already, with its text as the reply line holds it: the list
    // shares those values and the reply splices their texts, so it costs no copy and no encoding of any
    // watch.
    const auto records = engine_->watchRecords();
    JSONValue::Array watches;
    watches.reserve(records.size());
    for (const auto& record : records) {
        watches.push_back(record->agentJSON ? *record->agentJSON : encodeResult(record->value));
    }
    return JSONValue::object({{"watches", JSONValue(std::move(watches))}});
}

JSONValue WatchIPCHandler::serveEvents(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const EventsQuery query = eventsQuery(params);
    requireKnownWatches(query, [&](const std::string& id) {
        const auto found = engine_->findWatch(id);
        return found && found->id == id;
    });
    return eventsResult(mapped([&] { return engine_->events(query.after, query.watchIDs); }));
}

JSONValue WatchIPCHandler::serveSetNotes(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const auto reference = params.requiredString("ref");
    const auto markdown = params.requiredString("markdown");
    return encodeResult(mapped([&] { return engine_->setNotes(reference, markdown); }));
}

JSONValue WatchIPCHandler::serveSetAutoMerge(const IPCParameters& params, IPCConnectionID,
                                             std::stop_token stop) {
    const auto reference = params.requiredString("ref");
    const bool enabled = params.requiredBool("enabled");
    return encodeResult(mapped([&] { return engine_->setAutoMerge(reference, enabled, stop); }));
}

JSONValue WatchIPCHandler::serveSubscribe(const IPCParameters& params, IPCConnectionID connection,
                                          std::stop_token stop) {
    const WatchIDs watchIDs = subscribeQuery(params);
    if (!watchIDs.empty()) subscribeAndReplay(*engine_, watchIDs, connection, *subscriptions_, push_, stop);
    return JSONValue::object({{"ok", true}});
}

JSONValue WatchIPCHandler::serveResend(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const auto seqs = params.requiredInts("seqs");
    const std::int64_t reached = resend(SequenceNumbers(seqs.begin(), seqs.end()));
    return JSONValue::object({{"connections", reached}});
}

JSONValue WatchIPCHandler::serveSetCommands(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const auto reference = params.requiredString("ref");
    const auto commands = params.requiredCommands("commands");
    refuseNULs(commands);
    return encodeResult(mapped([&] { return engine_->setCommands(reference, commands); }));
}

JSONValue WatchIPCHandler::serveRunCommand(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const ResolvedCommands resolved = resolveOneCommand(*engine_, params);
    const WatchCommand& command = resolved.commands.front();
    if (!supervisor_) throw IPCError(failureCode, "Tarnwell can't run commands in this process.");
    // One stored before NULs were refused.
    refuseNULs({command});
    mapped([&] { supervisor_->start(resolved.watch.id, command.id); });
    return mapped([&] { return commandStateObject(resolved.watch, command, supervisor_.get()); });
}

JSONValue WatchIPCHandler::serveStopCommand(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const ResolvedCommands resolved = resolveOneCommand(*engine_, params);
    const WatchCommand& command = resolved.commands.front();
    // Without a supervisor nothing runs, so there is nothing to stop.
    if (supervisor_) mapped([&] { supervisor_->stop(resolved.watch.id, command.id); });
    return mapped([&] { return commandStateObject(resolved.watch, command, supervisor_.get()); });
}

JSONValue WatchIPCHandler::serveCommandStatus(const IPCParameters& params, IPCConnectionID, std::stop_token) {
    const auto reference = params.requiredString("ref");
    const auto id = params.optionalString("id");
    const auto resolved = resolveCommands(*engine_, reference, id);
    JSONValue::Array states;
    for (const auto& command : resolved.commands) {
        states.push_back(
            mapped([&] { return commandStateObject(resolved.watch, command, supervisor_.get()); }));
    }
    return JSONValue(std::move(states));
}

}  // namespace tarnwell
