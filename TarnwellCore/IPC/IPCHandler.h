#pragma once

#include <stop_token>
#include <string>

#include "TarnwellCore/IPC/IPCConnectionID.h"
#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// Receives every request that the IPC server reads. Each call runs on a thread of its own; `stop` is
// requested when the request's connection closes. A thrown IPCError chooses the reply's code and message;
// any other exception becomes code -1 with its `what()`.
class IPCHandler {
  public:
    virtual ~IPCHandler() = default;
    virtual JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID connection,
                             std::stop_token stop) = 0;
};

}  // namespace tarnwell
