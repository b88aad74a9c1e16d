#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCMethod.h"
#include "TarnwellCore/IPC/IPCPushTopic.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Support/Channel.h"

namespace tarnwell::mcp {

// The topics of pushes the helper tells apart.
namespace MCPBackendTopic {
// From the app: a new event, or an undelivered one replayed on subscribe or watch.
inline constexpr std::string_view event = IPCPushTopic::event;
// From the app: an event the user asked to send again.
inline constexpr std::string_view resend = IPCPushTopic::resend;
// From the backend itself, payload null: a new connection replaced an earlier one, so subscriptions must
// be made again. The app never sends it.
inline constexpr std::string_view reconnected = "reconnected";
}  // namespace MCPBackendTopic

// The helper's road to the app, as the MCP server and the event waiter see it.
class MCPBackend {
  public:
    virtual ~MCPBackend() = default;

    // One IPC request. Throws the app's IPCError, IPCBackendError, IPCTransportError, or Cancelled when
    // `stop` is requested.
    virtual JSONValue request(IPCMethod method, const JSONValue& params, std::stop_token stop = {}) = 0;

    // The app's pushes and the backend's own, unbounded, for one consumer per process.
    virtual std::shared_ptr<Channel<IPCPush>> pushes() = 0;
};

}  // namespace tarnwell::mcp
