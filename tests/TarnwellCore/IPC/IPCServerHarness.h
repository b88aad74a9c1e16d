#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IPCTestHandler.h"
#include "IPCTestSupport.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/IPCServer/IPCServer.h"

namespace tarnwell::testing {

// A client that speaks raw lines, so tests see exactly what the server writes.
struct RawClient {
    explicit RawClient(const std::string& path)
        : descriptor(LineConnection::connect(path, std::chrono::seconds(5))) {}
    ~RawClient() { ::close(descriptor); }
    void send(const std::string& line) { testing::writeAllBytes(descriptor, line + "\n"); }
    // For a connection the server may refuse: false when it has closed its end before the line went out.
    bool trySend(const std::string& line) {
        const std::string bytes = line + "\n";
        return ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    std::optional<IPCResponse> readResponse() {
        auto line = testing::readLine(descriptor, pending);
        if (!line) return std::nullopt;
        return std::get<IPCResponse>(IPCEnvelope::decodeLine(*line).message);
    }
    // The server closed its end; a reset (it closed with our line unread) counts too.
    bool readsEndOfStream() {
        char byte;
        return ::read(descriptor, &byte, 1) <= 0;
    }
    int descriptor;
    std::string pending;
};

inline std::string requestLine(std::int64_t id, const std::string& method, const JSONValue& params = {}) {
    std::string line = IPCEnvelope{IPCRequest{id, method, params}}.encodeLine();
    line.pop_back();
    return line;
}

// A server in a fresh directory that records disconnects.
struct ServerHarness {
    explicit ServerHarness(IPCServer::Options options = {}) {
        socketPath = directory.path().string() + "/Tarnwell/tarnwell.sock";
        server = std::make_unique<IPCServer>(socketPath, handler, options);
        server->setOnDisconnect(
            [this](IPCConnectionID id) { disconnects.update([&] { disconnected.push_back(id.rawValue); }); });
    }
    bool waitForDisconnects(std::size_t count) {
        return disconnects.waitUntil([&] { return disconnected.size() >= count; });
    }
    std::vector<std::uint64_t> disconnectedIDs() {
        return disconnects.read([&] { return disconnected; });
    }

    TemporaryDirectory directory;
    std::string socketPath;
    std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
    Monitor disconnects;
    std::vector<std::uint64_t> disconnected;
    std::unique_ptr<IPCServer> server;
};

}  // namespace tarnwell::testing
