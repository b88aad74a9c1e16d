#pragma once

#include <functional>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPCServer/IPCConnectionID.h"

namespace tarnwell {

// Hands one push to one connection without waiting for it to be written; callable from any thread. True
// when the connection was open and took the push: only such a push counts as a delivery.
using IPCPushFunction = std::function<bool(const IPCPush& push, IPCConnectionID connection)>;

}  // namespace tarnwell
