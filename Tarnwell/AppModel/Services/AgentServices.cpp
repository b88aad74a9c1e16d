/*
 * Builds the agents' services in the order of their dependencies: engine, supervisor, handler,
 * server. The handler needs a way to push before the server exists, so its push function goes
 * through the relay, which is given the server at the end.
 */
#include "Tarnwell/AppModel/Services/AgentServices.h"

#include <utility>

namespace tarnwell {

AgentServices AgentServices::compose(const AppModelServices& services, const ForgeClientMap& clients,
                                     const std::filesystem::path& dataDirectory,
                                     const std::string& socketPath, std::shared_ptr<Clock> clock) {
    AgentServices agents;
    agents.engine = services.makeWatchEngine(clients, dataDirectory / "watches", clock);
    agents.supervisor = services.makeCommandSupervisor(agents.engine, dataDirectory, clock);
    agents.relay = std::make_shared<IPCPushRelay>();
    agents.watchHandler = services.makeWatchHandler(
        agents.engine, agents.supervisor,
        [relay = agents.relay](const IPCPush& push, IPCConnectionID to) { return relay->push(push, to); });
    agents.server = services.makeIPCServer(socketPath, agents.watchHandler.handler);
    // The relay learns of the server last: pushes before it exists have no connection to go to.
    agents.relay->setServer(agents.server);
    // Captures only the connectionClosed function, not the whole struct; when that function is
    // empty, a disconnect does nothing.
    agents.server->setOnDisconnect(
        [closed = agents.watchHandler.connectionClosed](IPCConnectionID connection) {
            if (closed) closed(connection);
        });
    return agents;
}

}  // namespace tarnwell
