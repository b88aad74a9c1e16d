/*
 * Holds a weak reference to the server and passes pushes on to it, answering false once the server
 * is gone.
 */
#include "TarnwellCore/IPC/IPCPushRelay.h"

#include "TarnwellCore/IPC/IPCServer.h"

namespace tarnwell {

void IPCPushRelay::setServer(const std::shared_ptr<IPCServer>& server) {
    std::lock_guard lock(mutex_);
    server_ = server;
}

bool IPCPushRelay::push(const IPCPush& push, IPCConnectionID connection) {
    std::shared_ptr<IPCServer> server;
    {
        std::lock_guard lock(mutex_);
        // Only the lookup is under the mutex; the strong reference keeps the server alive during
        // the send.
        server = server_.lock();
    }
    if (!server) return false;
    return server->push(push.topic, push.payload, connection);
}

IPCPushFunction IPCPushRelay::pushFunction() {
    return [relay = shared_from_this()](const IPCPush& message, IPCConnectionID connection) {
        return relay->push(message, connection);
    };
}

}  // namespace tarnwell
