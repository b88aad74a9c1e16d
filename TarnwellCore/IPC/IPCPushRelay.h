#pragma once

#include <memory>
#include <mutex>

#include "TarnwellCore/IPC/IPCConnectionID.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCPushFunction.h"

namespace tarnwell {

class IPCServer;

// Carries the watch handler's pushes to the IPC server. The server owns the handler, so the handler must
// not own the server: the relay is made first, handed to the handler as its push function, and learns of
// the server, weakly, once the server exists.
class IPCPushRelay : public std::enable_shared_from_this<IPCPushRelay> {
  public:
    void setServer(const std::shared_ptr<IPCServer>& server);

    // Hands the push to the server's connection; false when the server is gone or the connection closed.
    bool push(const IPCPush& push, IPCConnectionID connection);

    // A push function that keeps the relay alive.
    IPCPushFunction pushFunction();

  private:
    std::mutex mutex_;
    std::weak_ptr<IPCServer> server_;
};

}  // namespace tarnwell
