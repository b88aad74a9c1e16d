#pragma once

#include <functional>
#include <string>

#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// What the app model uses of the agent socket's server.
class ModelIPCServer {
  public:
    virtual ~ModelIPCServer() = default;

    // Throws IPCTransportError; `addressInUse` means another instance serves the socket.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Any thread.
    // True when the connection was open and took the push; only then does it count as a delivery.
    virtual bool push(const std::string& topic, const JSONValue& payload, IPCConnectionID to) = 0;
    virtual void setOnDisconnect(std::function<void(IPCConnectionID)> callback) = 0;
};

}  // namespace tarnwell
