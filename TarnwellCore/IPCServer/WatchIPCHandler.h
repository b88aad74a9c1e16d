#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "TarnwellCore/IPC/IPCPushTopic.h"
#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/IPCServer/IPCHandler.h"
#include "TarnwellCore/IPCServer/IPCPushFunction.h"
#include "TarnwellCore/IPCServer/WatchSubscriptions.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

class CommandSupervisor;
class IPCParameters;
class WatchEngine;

// Serves the agents' socket methods on the watch engine and the command supervisor, keeps each
// connection's subscriptions, replays undelivered events when a connection subscribes and pushes every
// new event to the connections subscribed to its watch.
class WatchIPCHandler : public IPCHandler {
  public:
    static constexpr std::string_view eventTopic = IPCPushTopic::event;
    static constexpr std::string_view resendTopic = IPCPushTopic::resend;

    // Subscribes to the engine's changes at once, so no event committed after construction is missed.
    // Without a supervisor the command methods report every command as not running.
    WatchIPCHandler(std::shared_ptr<WatchEngine> engine, std::shared_ptr<CommandSupervisor> supervisor,
                    IPCPushFunction push);
    ~WatchIPCHandler() override;

    WatchIPCHandler(const WatchIPCHandler&) = delete;
    WatchIPCHandler& operator=(const WatchIPCHandler&) = delete;

    // Throws IPCError only (and Cancelled once the caller's connection has closed).
    JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID connection,
                     std::stop_token stop) override;
    // The method table's lane; a method that is not in it is answered with its error by a quick worker.
    IPCLane lane(const std::string& method) const override;
    std::optional<JSONValue> handleAtOnce(const std::string& method, const JSONValue& params,
                                          IPCConnectionID connection, std::stop_token stop) override;

    // The IPC server's disconnect notice.
    void connectionClosed(IPCConnectionID connection);

    // Sends the events again to the connections that had them; returns how many connections they reached.
    std::int64_t resend(const SequenceNumbers& seqs);

    const std::shared_ptr<WatchSubscriptions>& subscriptions() const { return subscriptions_; }

  private:
    JSONValue dispatch(const std::string& method, const IPCParameters& params, IPCConnectionID connection,
                       std::stop_token stop);

    // One member per method, named in the method table (TarnwellCore/IPC/IPCMethod.h), which dispatch
    // follows.
    JSONValue serveAdd(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveWatch(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveUnwatch(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveList(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveEvents(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveSetNotes(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveSetAutoMerge(const IPCParameters& params, IPCConnectionID connection,
                                std::stop_token stop);
    JSONValue serveSubscribe(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveResend(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveSetCommands(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveRunCommand(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveStopCommand(const IPCParameters& params, IPCConnectionID connection, std::stop_token stop);
    JSONValue serveCommandStatus(const IPCParameters& params, IPCConnectionID connection,
                                 std::stop_token stop);

    const std::shared_ptr<WatchEngine> engine_;
    const std::shared_ptr<CommandSupervisor> supervisor_;
    const IPCPushFunction push_;
    const std::shared_ptr<WatchSubscriptions> subscriptions_;
    // Last: it stops before the members above go away.
    Task listener_;
};

}  // namespace tarnwell
