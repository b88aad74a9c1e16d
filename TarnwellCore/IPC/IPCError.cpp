#include "TarnwellCore/IPC/IPCError.h"

namespace tarnwell {

std::string IPCError::description() const {
    return "IPCError(" + std::to_string(code_) + "): " + message();
}

}  // namespace tarnwell
