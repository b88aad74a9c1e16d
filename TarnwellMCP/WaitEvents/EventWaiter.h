#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellMCP/Backend/MCPBackend.h"
#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"

namespace tarnwell::mcp {

// `tarnwell-mcp wait-events`: waits until the named watches have new events, prints each as one JSON line
// ({"content", "meta"}) and ends with {"latest_seq", "next"} or, once every named pull request has ended,
// {"latest_seq", "ended": true}. Events the user asks to resend while it waits are printed too, marked
// resent.
class EventWaiter {
  public:
    using Write = std::function<void(std::string_view bytes)>;

    // `executable` goes into the "next" command, with `socketPath` when the helper was pointed at a socket
    // of its own; `recheckInterval` is the longest wait without asking the app again.
    EventWaiter(std::shared_ptr<MCPBackend> backend, WaitEventsOptions options, std::string executable,
                std::chrono::milliseconds recheckInterval, Write write,
                std::optional<std::string> socketPath = std::nullopt);
    ~EventWaiter();

    EventWaiter(const EventWaiter&) = delete;
    EventWaiter& operator=(const EventWaiter&) = delete;

    // The whole wait. Throws WaitEventsError, the backend's and the app's errors, DecodingError for a
    // result that does not decode, or Cancelled when `stop` is requested.
    void run(std::stop_token stop = {});

  private:
    std::int64_t latestSequence(std::stop_token stop);
    void subscribe(std::stop_token stop);
    void startPushListener();
    void handlePush(const IPCPush& push, std::stop_token stop);
    void wake();
    void waitForWake(std::stop_token stop);
    // False when the value could not be encoded.
    bool writeLine(const JSONValue& value);
    JSONValue watchIDsJSON() const;

    const std::shared_ptr<MCPBackend> backend_;
    const WaitEventsOptions options_;
    const std::string executable_;
    const std::chrono::milliseconds recheckInterval_;
    const Write write_;
    const std::optional<std::string> socketPath_;
    const std::set<std::string> requested_;

    std::mutex mutex_;
    std::condition_variable_any woken_;
    // A wake-up that arrived while no wait was in progress ends the next wait at once.
    bool wokenEarly_ = false;
    // Events pushed as "resend" for the named watches, not printed yet.
    std::vector<WatchEvent> resent_;

    Task pushTask_;
};

}  // namespace tarnwell::mcp
