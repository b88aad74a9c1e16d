// Lines an agent's helper sends to the app's socket, answered by the real server and the watch methods
// over a watch engine (whose forge answers every pull request with a fixed record). Each input line goes
// to the socket as one line, on a fresh connection per input; the server and the engine serve the whole
// run, as the app's serve every helper, so watches made by one input are there for the next. Then:
// - every line the server writes back is an envelope: a response, or a push;
// - a line that decodes as a request gets exactly one response with its id; a line that doesn't decode
//   but still holds an integral "request"."id" (read from its text when it is not JSON at all) gets
//   exactly one -32600 response with that id; no other line is answered;
// - a response has exactly one of result and error, and an error has a message;
// - the quick scan that the server runs over long lines finds the same request id as decoding does (for
//   lines that name "request" and "id" once, without escapes).

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Forge/ForgeClient.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/IPCServer/IPCLineShape.h"
#include "TarnwellCore/IPCServer/IPCServer.h"
#include "TarnwellCore/IPCServer/WatchIPCHandler.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/support/TemporaryDirectory.h"

using namespace tarnwell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Knows every pull request asked for by key as an open one with no activity; everything else fails.
class FixedForge final : public ForgeClient {
  public:
    explicit FixedForge(Forge forge) : forge_(forge) {}
    Forge forge() const noexcept override { return forge_; }
    std::string viewerLogin(const std::string&, std::stop_token) override { return "dev"; }
    PullRequestListing openPullRequests(const Source&, std::stop_token) override { return {}; }
    PullRequest pullRequest(const PRKey& key, std::stop_token) override {
        PullRequest pr;
        pr.key = key;
        pr.nodeID = "node-" + std::to_string(key.number);
        pr.title = "Pull request " + std::to_string(key.number);
        pr.url = key.webURL();
        pr.author = "dev";
        pr.createdAt = pr.updatedAt = Date::fromUnixSeconds(1714557600);
        return pr;
    }
    void merge(const PullRequest& pr, std::stop_token) override { throw ForgeError::notOpen(pr.key); }
    void setAutoMerge(const PullRequest& pr, bool, std::stop_token) override {
        throw ForgeError::autoMergeNotAllowed(pr.key);
    }
    std::map<PRKey, PRActivity> activity(const std::vector<PullRequest>&, std::stop_token) override {
        return {};
    }
    std::vector<PullRequest> closedPullRequests(const Source&, Date, std::stop_token) override { return {}; }
    using ForgeClient::pullRequests;
    PullRequestBatch pullRequests(const std::vector<std::string>&, const std::string&, bool,
                                  std::stop_token) override {
        return {"dev", {}};
    }

  private:
    Forge forge_;
};

// One engine, handler and server for the whole run, in a folder in memory where there is one.
struct App {
    tarnwell::testing::TemporaryDirectory directory{"ipc-fuzz", tarnwell::testing::memoryBackedFolder()};
    const fs::path folder = directory.path();
    std::string socketPath;
    std::shared_ptr<WatchEngine> engine;
    std::shared_ptr<WatchIPCHandler> handler;
    std::atomic<IPCServer*> serverPointer{nullptr};
    std::unique_ptr<IPCServer> server;

    App() {
        socketPath = (folder / "s").string();
        ForgeClients clients{{Forge::github, std::make_shared<FixedForge>(Forge::github)},
                             {Forge::gitlab, std::make_shared<FixedForge>(Forge::gitlab)}};
        engine = std::make_shared<WatchEngine>(clients, folder / "store", SystemClock::shared());
        handler = std::make_shared<WatchIPCHandler>(
            engine, nullptr, [this](const IPCPush& push, IPCConnectionID to) {
                auto* current = serverPointer.load();
                return current != nullptr && current->push(push.topic, push.payload, to);
            });
        IPCServer::Options options;
        options.quickWorkers = 2;
        options.slowWorkers = 4;
        server = std::make_unique<IPCServer>(socketPath, handler, options);
        server->setOnDisconnect([handler = handler](IPCConnectionID id) { handler->connectionClosed(id); });
        serverPointer = server.get();
        server->start();
    }
    ~App() {
        serverPointer = nullptr;
        server.reset();
        handler.reset();
        engine.reset();
    }
};

App& app() {
    static App instance;
    return instance;
}

// The id a line is answered with: a request's own, the id salvaged from one that doesn't decode, or none.
std::optional<std::int64_t> answeredID(std::string_view line, bool& salvaged) {
    salvaged = false;
    try {
        const IPCEnvelope envelope = IPCEnvelope::decodeLine(line);
        if (const auto* request = std::get_if<IPCRequest>(&envelope.message)) return request->id;
        return std::nullopt;
    } catch (const DecodingError&) {
    }
    try {
        const JSONValue document = parseJSON(line);
        const JSONValue* request = document.find("request");
        if (request == nullptr) return std::nullopt;
        const JSONValue* id = request->find("id");
        if (id == nullptr || id->kind() != JSONValue::Kind::number) return std::nullopt;
        salvaged = id->exactInt64().has_value();
        return id->exactInt64();
    } catch (const DecodingError&) {
        // Not JSON at all: answered under the id its text shows, when it shows one.
        const auto id = IPCLineShape::scan(line).requestID;
        salvaged = id.has_value();
        return id;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::withoutLeakCheckPerInput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::map<std::int64_t, int> expected;  // id to the number of responses it is owed
    std::map<std::int64_t, int> salvagedIDs;
    for (std::string_view line : lines) {
        bool salvaged = false;
        const auto id = answeredID(line, salvaged);
        if (id) ++expected[*id];
        if (salvaged) ++salvagedIDs[*id];
        // The quick scan agrees with the reader on the id of a line that reads as JSON. It reads keys as
        // written, so only lines with one "request" and one "id", neither escaped, are held to it.
        const auto count = [line](std::string_view word) {
            std::size_t n = 0;
            for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1))
                ++n;
            return n;
        };
        if (line.find('\\') == std::string_view::npos && count("\"request\"") == 1 && count("\"id\"") == 1)
            try {
                const JSONValue document = parseJSON(line);
                const JSONValue* request = document.find("request");
                const JSONValue* member = request != nullptr ? request->find("id") : nullptr;
                if (member != nullptr && member->kind() == JSONValue::Kind::number) {
                    const auto scanned = IPCLineShape::scan(line).requestID;
                    const auto read = member->exactInt64();
                    const auto shown = [](std::optional<std::int64_t> id) {
                        return id ? std::to_string(*id) : std::string("none");
                    };
                    FUZZ_CHECK(scanned == read, "the scan reads the request id of " + fuzz::quoted(line) +
                                                    " as " + shown(scanned) + ", the reader as " +
                                                    shown(read));
                }
            } catch (const DecodingError&) {
            }
    }
    std::size_t owed = 0;
    for (const auto& [id, count] : expected) owed += static_cast<std::size_t>(count);

    App& a = app();
    const int descriptor = LineConnection::connect(a.socketPath, 5s);
    std::string bytes;
    for (std::string_view line : lines) bytes.append(line).push_back('\n');
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t sent = ::send(descriptor, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        FUZZ_CHECK(sent > 0, "the server stopped reading");
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }

    std::string pending;
    std::map<std::int64_t, int> received;
    std::size_t responses = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string what = "input " + fuzz::quoted(input);
    while (responses < owed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        FUZZ_CHECK(left.count() > 0,
                   std::to_string(responses) + " of " + std::to_string(owed) + " responses came, " + what);
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        FUZZ_CHECK(got > 0, "the server closed with " + std::to_string(responses) + " of " +
                                std::to_string(owed) + " responses sent, " + what);
        pending.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n')) {
            const std::string line = pending.substr(0, feed);
            pending.erase(0, feed + 1);
            IPCEnvelope envelope;
            try {
                envelope = IPCEnvelope::decodeLine(line);
            } catch (const DecodingError& error) {
                FUZZ_CHECK(false, std::string("the server wrote a line that isn't an envelope (") +
                                      error.what() + "): " + fuzz::quoted(line) + ", " + what);
            }
            FUZZ_CHECK(!std::holds_alternative<IPCRequest>(envelope.message),
                       "the server sent a request, " + what);
            const auto* response = std::get_if<IPCResponse>(&envelope.message);
            if (response == nullptr) continue;
            ++responses;
            FUZZ_CHECK(response->result.has_value() != response->error.has_value(),
                       "not exactly one of result and error in " + fuzz::quoted(line) + ", " + what);
            FUZZ_CHECK(expected.contains(response->id) && ++received[response->id] <= expected[response->id],
                       "an unasked response " + fuzz::quoted(line) + ", " + what);
            if (salvagedIDs.contains(response->id) && salvagedIDs[response->id] == expected[response->id]) {
                FUZZ_CHECK(response->error && response->error->code() == -32600,
                           "a line that doesn't decode got " + fuzz::quoted(line) + ", " + what);
            }
        }
    }
    ::close(descriptor);
    return 0;
}
