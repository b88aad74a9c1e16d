/*
 * Expands the method list into one compile-time array and answers lookups from it: an enumerator
 * serves directly as the index, while a wire name is searched for row by row.
 */
#include "TarnwellCore/IPC/IPCMethod.h"

namespace tarnwell {

namespace {

constexpr std::array<IPCMethodInfo, ipcMethodCount> table = {{
#define TARNWELL_IPC_METHOD_INFO(method, name, lane, retry, handler, tool, checkedWith) \
    {IPCMethod::method, name, IPCLane::lane, IPCRetry::retry, tool, IPCMethod::checkedWith},
    TARNWELL_IPC_METHODS(TARNWELL_IPC_METHOD_INFO)
#undef TARNWELL_IPC_METHOD_INFO
}};

// A row at another index would give callers a different method's lane and retry rule, so a
// mismatch stops the build.
constexpr bool rowsFollowTheEnumerators() {
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (static_cast<std::size_t>(table[index].method) != index) return false;
    }
    return true;
}
static_assert(rowsFollowTheEnumerators(), "ipcMethodInfo indexes the table by enumerator");

}  // namespace

const std::array<IPCMethodInfo, ipcMethodCount>& allIPCMethods() {
    return table;
}

const IPCMethodInfo& ipcMethodInfo(IPCMethod method) {
    return table[static_cast<std::size_t>(method)];
}

std::string_view ipcMethodName(IPCMethod method) {
    return ipcMethodInfo(method).name;
}

// An unknown name, such as "Add" for "add", gives nullopt.
std::optional<IPCMethod> ipcMethodNamed(std::string_view name) {
    for (const IPCMethodInfo& info : table) {
        if (info.name == name) return info.method;
    }
    return std::nullopt;
}

}  // namespace tarnwell
