#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "TarnwellCore/IPC/AgentHostNames.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellMCP/Backend/MCPBackend.h"
#include "TarnwellMCP/Protocol/CallDeadlines.h"
#include "TarnwellMCP/Protocol/ChannelSupport.h"
#include "TarnwellMCP/Protocol/MCPTool.h"
#include "TarnwellMCP/Protocol/RequestID.h"
#include "TarnwellMCP/Runtime/LineSource.h"

namespace tarnwell::mcp {

// The MCP server of tarnwell-mcp: JSON-RPC 2.0, one message per line. It answers "initialize", "ping",
// "tools/list" and "tools/call" (one app request per call, bounded by the call time-out), and turns the
// app's pushed events of the session's watches into "notifications/claude/channel" messages.
//
// Lines that need no answer from the app are handled at once on the thread that reads the input, in input
// order. Tool calls run on a small pool of long-lived workers, so slow ones overlap and their replies come
// out in completion order; one shared thread bounds them by the call time-out. All session state and every
// write to the output sit behind one lock, which plays the part of the server's serial executor: a reply
// and the notifications it releases are written in order and never interleave within a line.
class MCPServer {
  public:
    using Write = std::function<void(std::string_view bytes)>;

    static constexpr std::string_view serverName = AgentHostNames::serverName;
    static constexpr std::string_view serverVersion = "1.0.0";
    static constexpr std::size_t maxPendingEvents = 256;
    static constexpr std::size_t maxEmittedSeqsPerWatch = 1000;
    // Tool calls in flight beyond this many wait for a worker.
    static constexpr std::size_t maxWorkers = 8;

    struct SessionWatch {
        PRKey key;
        // The app last reported the watch active, and this session has not delivered its end.
        bool isActive = true;
        // The highest sequence number this session has written for the watch, or the app's latest when the
        // watch joined the session if that is higher; absent when neither is known. After a reconnect the
        // session asks for the events above it, which another connection may have taken while this one
        // was away.
        std::optional<std::int64_t> lastSeq;

        friend bool operator==(const SessionWatch&, const SessionWatch&) = default;
    };

    enum class ErrorKind { parseError, invalidRequest, methodNotFound, invalidParams };

    struct Response {
        struct Result {
            JSONValue value;
            friend bool operator==(const Result&, const Result&) = default;
        };
        struct Failure {
            JSONValue value;
            friend bool operator==(const Failure&, const Failure&) = default;
        };

        RequestID id;
        std::variant<Result, Failure> outcome;

        // {"jsonrpc": "2.0", "id": …, "result" or "error": …}
        JSONValue toJSON() const;

        friend bool operator==(const Response&, const Response&) = default;
    };

    // `write` gets one whole line (message and line feed) per call. `waitCommandPath` is the helper's own
    // executable, absent when unknown; `waitCommandSocket` the socket path the helper was told to use, which
    // the wait-events command must be told too; `channels` is only reported, never a gate.
    MCPServer(std::shared_ptr<MCPBackend> backend, Write write, std::optional<std::string> waitCommandPath,
              ChannelSupport channels, std::chrono::milliseconds callTimeout,
              std::chrono::milliseconds drainTimeout,
              std::optional<std::string> waitCommandSocket = std::nullopt);
    // Stops and joins every thread of the server.
    ~MCPServer();

    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // The server's one entry: reads and handles the lines of `input` until it ends, waits up to the drain
    // time-out for the tool calls in flight, abandons the rest (they write nothing), stops listening for
    // pushes and returns. Called once. The thread that reads a tool call runs that call itself and an idle
    // worker reads on, so a reply waits for no thread hand-over; with every worker busy, the call is queued
    // and reading goes on. The push listener starts with the first tool call, the first line that can add a
    // watch to the session; until then the backend keeps the pushes in order.
    void serve(LineSource& input);

    static JSONValue initializeResult(const JSONValue& params);
    static Response errorResponse(RequestID id, ErrorKind kind, std::string message);
    static std::int64_t errorCode(ErrorKind kind);
    static const std::string& instructions();

    // A snapshot of the session's watches, for tests and diagnostics.
    std::map<std::string, SessionWatch> sessionWatches() const;

  private:
    struct ToolCallOutcome {
        Response response;
        std::optional<std::string> newWatchID;
    };

    struct ToolCall {
        RequestID id;
        JSONValue params;
    };

    // A tool call between its line and its reply. The client may cancel it by its id; the call then stops
    // waiting for the app and writes nothing.
    struct CallInFlight {
        RequestID id;
        std::stop_source stop;
        bool cancelled = false;
    };

    struct PendingEvent {
        WatchEvent event;
        bool resent = false;
    };

    struct State {
        std::map<std::string, SessionWatch> sessionWatches;
        std::map<std::string, std::set<std::int64_t>> emittedSeqs;
        std::deque<PendingEvent> pendingEvents;
        std::map<std::uint64_t, CallInFlight> inFlight;
        std::uint64_t nextRequestToken = 0;
        bool pushListenerStarted = false;
        // Jobs handed to the workers and not finished yet; below `maxWorkers`, a new one finds a thread.
        std::size_t workerJobs = 0;
        bool draining = false;
        bool inputFinished = false;
    };

    void startPushListener();
    // The loop of the thread that holds the input; see `serve`.
    void readInput(LineSource& input);
    // Registers a tool call as in flight and returns its token.
    std::uint64_t beginCall(const RequestID& id);
    // Runs a registered call until it ends, is cancelled or is abandoned, then withdraws it.
    void runCall(const ToolCall& call, std::uint64_t token);
    // "notifications/cancelled": stops the calls in flight with the id its params name.
    void cancelCalls(const JSONValue& params);
    // Hands `job` to the workers. With `onlyIfThreadFree`, only when a worker can take it at once. The
    // caller holds `mutex_` for the `Locked` form.
    bool submitJob(WorkerPool::Job job, bool onlyIfThreadFree);
    bool submitJobLocked(WorkerPool::Job job, bool onlyIfThreadFree);
    // Waits up to the drain time-out for the calls in flight, then abandons the rest.
    void drainInput();
    void stopThreads();
    // Answers every line that needs no app request; a tool call is handed back for the caller to run.
    std::optional<ToolCall> answerOrTakeToolCall(std::string_view line);
    // With `token`, a call that was cancelled meanwhile writes nothing.
    void processToolCall(const RequestID& id, const JSONValue& params, std::stop_token stop,
                         std::optional<std::uint64_t> token = std::nullopt);

    // Runs without the lock, except for the bookkeeping at its end, which it does under `lock` it takes
    // itself and hands back held, so the caller writes the reply before any push is handled.
    ToolCallOutcome callTool(const RequestID& id, const JSONValue& params, std::stop_token stop,
                             std::unique_lock<std::mutex>& lock);
    std::optional<std::int64_t> latestSequence(std::stop_token stop);
    JSONValue call(IPCMethod method, const JSONValue& params, std::stop_token stop);

    // The callers below hold `mutex_`.
    std::optional<std::string> afterToolCall(const MCPTool& tool, const JSONValue::Object& arguments,
                                             const JSONValue& result, std::optional<std::int64_t> latest);
    std::vector<std::string> sessionWatchIDs(std::string_view ref) const;
    void handlePush(const IPCPush& push);
    void flushPending(const std::string& watchID);
    void deliver(const WatchEvent& event, bool resent);
    void resubscribe();
    // Writes the events that a catch-up after a reconnect found, through the duplicate filter.
    void deliverCaughtUp(const std::string& watchID, const JSONValue& result);
    void send(const Response& response);
    void writeMessage(const JSONValue& message);

    const std::shared_ptr<MCPBackend> backend_;
    const Write write_;
    const std::optional<std::string> waitCommandPath_;
    const ChannelSupport channels_;
    const std::chrono::milliseconds callTimeout_;
    const std::chrono::milliseconds drainTimeout_;
    const std::optional<std::string> waitCommandSocket_;

    mutable std::mutex mutex_;
    // Notified when the last call in flight ends while the input drains, and when the input is finished.
    std::condition_variable drained_;
    std::condition_variable finished_;
    State state_;
    // Requested for the calls still in flight when the drain time-out ends: they write nothing.
    std::stop_source abandon_;

    // Declared after the state they touch, so they are stopped and joined before it goes away.
    CallDeadlines deadlines_;
    WorkerPool workers_;
    Task pushTask_;
};

// A JSON value as a tool result text: pretty-printed, keys sorted, "/" as is. Throws EncodingError.
std::string toolResultText(const JSONValue& value);
// {"content": [{"type": "text", "text": …}]}, plus "isError": true for a failed call.
JSONValue toolResult(std::string text, bool isError);

}  // namespace tarnwell::mcp
