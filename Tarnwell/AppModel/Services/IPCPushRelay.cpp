/*
 * Keeps only a weak pointer under the mutex; `push` takes a strong one, which holds the server
 * alive while it sends after unlocking.
 */
#include "Tarnwell/AppModel/Services/IPCPushRelay.h"

namespace tarnwell {

void IPCPushRelay::setServer(const std::shared_ptr<ModelIPCServer>& server) {
    std::lock_guard lock(mutex_);
    server_ = server;
}

bool IPCPushRelay::push(const IPCPush& push, IPCConnectionID to) {
    std::shared_ptr<ModelIPCServer> server;
    {
        std::lock_guard lock(mutex_);
        server = server_.lock();
    }
    return server != nullptr && server->push(push.topic, push.payload, to);
}

}  // namespace tarnwell
