#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "TarnwellCore/IPC/IPCLane.h"
#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// Receives every request that the IPC server reads. Calls run on the server's worker threads (immediate
// ones on its I/O thread), several at once; `stop` is requested when the request's connection closes. A thrown IPCError chooses the reply's
// code and message; any other exception becomes code -1 with its `what()`.
class IPCHandler {
  public:
    virtual ~IPCHandler() = default;
    virtual JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID connection,
                             std::stop_token stop) = 0;
    virtual IPCLane lane(const std::string& /*method*/) const { return IPCLane::quick; }
    // For `immediateWhenReady` methods, on the I/O thread: the answer `handle` would give, when it can be
    // had without waiting (no file, no save, no lock held across one), else nothing and no effect at all,
    // and `handle` then runs on a worker. Throws as `handle` does.
    virtual std::optional<JSONValue> handleAtOnce(const std::string& /*method*/, const JSONValue& /*params*/,
                                                  IPCConnectionID /*connection*/, std::stop_token /*stop*/) {
        return std::nullopt;
    }
};

}  // namespace tarnwell
