#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Tarnwell/AppModel/Services/ModelIPCServer.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPCServer/IPCConnectionID.h"

namespace tarnwell {

// Hands the watch handler's pushes to the IPC server. The server owns the handler and the handler's push
// function owns the relay, so the relay holds the server only weakly: otherwise the three would keep each
// other alive. Pushes before the server is set, or after it is gone, are dropped.
class IPCPushRelay {
  public:
    void setServer(const std::shared_ptr<ModelIPCServer>& server);
    // Any thread; the push itself happens outside the lock. False when the push reached no open
    // connection.
    bool push(const IPCPush& push, IPCConnectionID to);

  private:
    std::mutex mutex_;
    std::weak_ptr<ModelIPCServer> server_;
};

}  // namespace tarnwell
