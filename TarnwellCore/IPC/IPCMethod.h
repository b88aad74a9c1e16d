#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "TarnwellCore/IPC/IPCLane.h"

namespace tarnwell {

// Every method of the app's socket, once. One row per method:
//
//   enumerator     the IPCMethod that code names it by
//   name           the method's name on the wire
//   lane           where the app's server runs it (IPCLane)
//   retry          `safe`: the helper sends it once more when the connection was lost during the first
//                  try; `once`: never sent twice, the agent is told it may or may not have taken effect
//   handler        the member of WatchIPCHandler that serves it
//   tool           the MCP tool that the helper turns into it, "" when no tool does
//   checkedWith    the method whose tool shows an agent whether a call that may have been lost took effect
//
// How the tools map: each tool sends its own method with its arguments as the params, except that
// "get_events" passes its "watch_id" as a one-element "watch_ids", and "watch_pr" first asks "events" for
// the latest sequence number. The helper sends "subscribe" on its own: after a reconnection, and from
// wait-events. No tool sends "resend": the app's views call the handler directly, not over the socket.
//
// The table is a macro so that the handler column can name members of WatchIPCHandler in the app alone: the
// helper reads the other columns and must not link the app's handler and the watch engine behind it.
//
// clang-format off
#define TARNWELL_IPC_METHODS(X)                                                                                       \
    X(add,           "add",            slow,               safe, serveAdd,           "add_pr",         list)          \
    X(watch,         "watch",          slow,               safe, serveWatch,         "watch_pr",       list)          \
    X(unwatch,       "unwatch",        quick,              once, serveUnwatch,       "unwatch_pr",     list)          \
    X(list,          "list",           immediate,          safe, serveList,          "list_watches",   list)          \
    X(events,        "events",         immediateWhenReady, safe, serveEvents,        "get_events",     list)          \
    X(setNotes,      "set_notes",      quick,              safe, serveSetNotes,      "set_notes",      list)          \
    X(setAutoMerge,  "set_auto_merge", slow,               safe, serveSetAutoMerge,  "set_auto_merge", list)          \
    X(subscribe,     "subscribe",      immediateWhenReady, safe, serveSubscribe,     "",               list)          \
    X(resend,        "resend",         quick,              once, serveResend,        "",               list)          \
    X(setCommands,   "set_commands",   quick,              safe, serveSetCommands,   "set_commands",   commandStatus) \
    X(runCommand,    "run_command",    slow,               once, serveRunCommand,    "run_command",    commandStatus) \
    X(stopCommand,   "stop_command",   slow,               safe, serveStopCommand,   "stop_command",   commandStatus) \
    X(commandStatus, "command_status", quick,              safe, serveCommandStatus, "command_status", commandStatus)
// clang-format on

enum class IPCMethod {
#define TARNWELL_IPC_METHOD_ENUMERATOR(method, name, lane, retry, handler, tool, checkedWith) method,
    TARNWELL_IPC_METHODS(TARNWELL_IPC_METHOD_ENUMERATOR)
#undef TARNWELL_IPC_METHOD_ENUMERATOR
};

enum class IPCRetry { safe, once };

// One row of the table, without the handler (which only the app's handler refers to).
struct IPCMethodInfo {
    IPCMethod method;
    std::string_view name;
    IPCLane lane;
    IPCRetry retry;
    std::string_view tool;
    IPCMethod checkedWith;
};

inline constexpr std::size_t ipcMethodCount = 0
#define TARNWELL_IPC_METHOD_COUNT(method, name, lane, retry, handler, tool, checkedWith) +1
    TARNWELL_IPC_METHODS(TARNWELL_IPC_METHOD_COUNT)
#undef TARNWELL_IPC_METHOD_COUNT
    ;

// In table order, which is also the order of the enumerators.
const std::array<IPCMethodInfo, ipcMethodCount>& allIPCMethods();
const IPCMethodInfo& ipcMethodInfo(IPCMethod method);
std::string_view ipcMethodName(IPCMethod method);
// Exact, case-sensitive names only.
std::optional<IPCMethod> ipcMethodNamed(std::string_view name);

}  // namespace tarnwell
