// The helper's standard input and the app's answers to it, through the MCP server. The input is lines:
// - "<" and a JSON value: the app's next answer to a request of the helper; "<!" and text: the next request
//   fails with an IPCError carrying that text (code -1);
// - "$" and words separated by TAB: the arguments of `tarnwell-mcp wait-events`;
// - any other line goes to the server as a line of standard input.
// One server serves the whole run as one helper serves a session, through `serve`, its one entry: each
// input is the next stretch of its standard input, read from a line source that hands over the next line
// once the replies to the one before are out, so each reply is told to the line it answers.
// Each input line is answered with whole lines of JSON-RPC 2.0 (one line feed each, at the end); a line
// that isn't JSON gets one parse error with a null id, JSON that isn't an object one invalid-request error
// with a null id, a request (method and id) exactly one response carrying its id unchanged with exactly one
// of result and error (an error with an integral code and a message), and a notification or a client's
// response nothing. Whatever the app answers, a tool call gets its one response. Wait-events arguments
// parse or fail with a usage error; what parses has watch ids, each once, none empty or an option, and a
// sequence number of 0 or more, and the command that continues the wait, read back as a POSIX shell splits
// it, parses to the same ids and number.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellMCP/Backend/MCPBackend.h"
#include "TarnwellMCP/Protocol/MCPServer.h"
#include "TarnwellMCP/Protocol/RequestID.h"
#include "TarnwellMCP/Runtime/LineSource.h"
#include "TarnwellMCP/WaitEvents/WaitEventsError.h"
#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;
using namespace tarnwell::mcp;
using namespace std::chrono_literals;

namespace {

// Plays the app: answers each request with the next scripted answer, or with an IPCError when there is none.
class ScriptedBackend final : public MCPBackend {
  public:
    void clear() {
        std::lock_guard lock(mutex_);
        answers_.clear();
    }
    void queue(std::string_view line) {
        std::lock_guard lock(mutex_);
        answers_.emplace_back(line);
    }
    JSONValue request(IPCMethod, const JSONValue&, std::stop_token) override {
        std::string answer;
        {
            std::lock_guard lock(mutex_);
            if (answers_.empty()) throw IPCError(-32603, "no answer");
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        if (answer.starts_with('!')) throw IPCError(-1, answer.substr(1));
        try {
            return parseJSON(answer);
        } catch (const DecodingError&) {
            // The connection's own reading refuses such a line.
            throw IPCError(-32700, "not JSON");
        }
    }
    std::shared_ptr<Channel<IPCPush>> pushes() override { return pushes_; }

  private:
    std::mutex mutex_;
    std::deque<std::string> answers_;
    std::shared_ptr<Channel<IPCPush>> pushes_ = std::make_shared<Channel<IPCPush>>();
};

struct Writes {
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::string> lines;

    void append(std::string_view bytes) {
        {
            std::lock_guard lock(mutex);
            lines.emplace_back(bytes);
        }
        added.notify_all();
    }
};

bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The words of a command line as a POSIX shell splits it, for the bare and single-quoted words and the
// backslash escapes that shellQuoted writes.
std::vector<std::string> shellWords(std::string_view command) {
    std::vector<std::string> words;
    std::optional<std::string> word;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ') {
            if (word) words.push_back(std::move(*word));
            word.reset();
        } else if (c == '\'') {
            const std::size_t end = command.find('\'', i + 1);
            FUZZ_CHECK(end != std::string_view::npos, "an unclosed quote in " + fuzz::quoted(command));
            word = word.value_or("") + std::string(command.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '\\') {
            FUZZ_CHECK(i + 1 < command.size(), "a trailing backslash in " + fuzz::quoted(command));
            word = word.value_or("") + command[++i];
        } else {
            const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              std::string_view("/._-+,:@=").find(c) != std::string_view::npos;
            FUZZ_CHECK(safe, "a bare shell character in " + fuzz::quoted(command));
            word = word.value_or("") + c;
        }
    }
    if (word) words.push_back(std::move(*word));
    return words;
}

void checkWaitEvents(std::string_view line) {
    std::vector<std::string> arguments;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        arguments.emplace_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    const std::string what = "arguments " + fuzz::quoted(line);
    WaitEventsOptions options;
    try {
        options = WaitEventsOptions::parse(arguments);
    } catch (const WaitEventsError& error) {
        FUZZ_CHECK(error.errorCase() == WaitEventsError::Case::usage,
                   "a refusal that isn't a usage error, " + what);
        return;
    }
    FUZZ_CHECK(!options.watchIDs.empty(), "no watch id, " + what);
    std::set<std::string> seen;
    for (const auto& id : options.watchIDs) {
        FUZZ_CHECK(!id.empty() && !id.starts_with("--") && seen.insert(id).second,
                   "watch id " + fuzz::quoted(id) + ", " + what);
    }
    FUZZ_CHECK(options.after.value_or(0) >= 0, "a negative sequence number, " + what);

    const std::string executable = "/home/dev/My Tools/tarnwell-mcp";
    const std::string socket = arguments.front();
    const std::string command =
        WaitEventsOptions::nextCommand(executable, options.watchIDs, options.after.value_or(0), socket);
    std::vector<std::string> words = shellWords(command);
    const std::string assignment = std::string(WaitEventsOptions::socketVariable) + "=";
    FUZZ_CHECK(!words.empty() && words.front() == assignment + socket,
               "the socket is lost in " + fuzz::quoted(command));
    words.erase(words.begin());
    FUZZ_CHECK(words.size() >= 2 && words[0] == executable && words[1] == WaitEventsOptions::modeWord,
               "the command " + fuzz::quoted(command) + " doesn't start the wait, " + what);
    const WaitEventsOptions again = WaitEventsOptions::parse({words.begin() + 2, words.end()});
    FUZZ_CHECK(again.watchIDs == options.watchIDs && again.after == options.after.value_or(0),
               "the command " + fuzz::quoted(command) + " continues another wait, " + what);
}

// The code of an error response; nothing for a result.
std::optional<std::int64_t> errorCode(const JSONValue& response) {
    const JSONValue* error = response.find("error");
    const JSONValue* code = error != nullptr ? error->find("code") : nullptr;
    return code != nullptr ? code->exactInt64() : std::nullopt;
}

bool nullID(const JSONValue& response) {
    const JSONValue* id = response.find("id");
    return id != nullptr && id->isNull();
}

// The replies written for one input line.
void checkReplies(std::string_view line, const std::vector<std::string>& writes) {
    const std::string what = "line " + fuzz::quoted(line);
    std::vector<JSONValue> responses;
    for (const std::string& write : writes) {
        FUZZ_CHECK(!write.empty() && write.find('\n') == write.size() - 1,
                   "not one line: " + fuzz::quoted(write) + ", " + what);
        JSONValue message;
        try {
            message = parseJSON(write);
        } catch (const DecodingError& error) {
            FUZZ_CHECK(false, std::string("a reply isn't JSON (") + error.what() +
                                  "): " + fuzz::quoted(write) + ", " + what);
        }
        FUZZ_CHECK(message.objectValue() != nullptr, "a reply isn't an object: " + fuzz::quoted(write));
        const JSONValue* version = message.find("jsonrpc");
        FUZZ_CHECK(version != nullptr && version->stringValue() && *version->stringValue() == "2.0",
                   "a reply without jsonrpc 2.0: " + fuzz::quoted(write));
        if (message.find("id") == nullptr) {
            FUZZ_CHECK(message.find("method") != nullptr,
                       "a reply without id or method: " + fuzz::quoted(write));
            continue;
        }
        const bool result = message.find("result") != nullptr;
        const JSONValue* error = message.find("error");
        FUZZ_CHECK(result != (error != nullptr),
                   "not exactly one of result and error: " + fuzz::quoted(write));
        if (error != nullptr) {
            const JSONValue* code = error->find("code");
            const JSONValue* text = error->find("message");
            FUZZ_CHECK(code != nullptr && code->exactInt64() && text != nullptr && text->stringValue(),
                       "an error without code or message: " + fuzz::quoted(write));
        }
        responses.push_back(message);
    }

    if (isBlankLine(line)) {
        FUZZ_CHECK(responses.empty(), "a blank line was answered, " + what);
        return;
    }
    JSONValue request;
    try {
        request = parseJSON(line);
    } catch (const DecodingError&) {
        FUZZ_CHECK(responses.size() == 1 && nullID(responses[0]) && errorCode(responses[0]) == -32700,
                   "text that isn't JSON wasn't answered with one parse error, " + what);
        return;
    }
    if (request.objectValue() == nullptr) {
        FUZZ_CHECK(responses.size() == 1 && nullID(responses[0]) && errorCode(responses[0]) == -32600,
                   "JSON that isn't an object wasn't answered with one invalid request, " + what);
        return;
    }
    const JSONValue* id = request.find("id");
    if (request.find("method") == nullptr || id == nullptr) {
        FUZZ_CHECK(responses.empty(), "a notification or response was answered, " + what);
        return;
    }
    FUZZ_CHECK(responses.size() == 1,
               std::to_string(responses.size()) + " responses to one request, " + what);
    const auto decodedID = RequestID::decode(*id);
    const JSONValue expectedID = decodedID ? decodedID->toJSON() : JSONValue();
    FUZZ_CHECK(*responses[0].find("id") == expectedID,
               "the response's id " + writeJSON(*responses[0].find("id"), JSONStyle::helperLine) +
                   " isn't the request's, " + what);
}

// How many replies a line of standard input asks for: one for a request, a line that is not JSON and JSON
// that is not an object, none for a blank line, a notification or the client's response.
std::size_t expectedReplies(std::string_view line) {
    if (isBlankLine(line)) return 0;
    JSONValue request;
    try {
        request = parseJSON(line);
    } catch (const DecodingError&) {
        return 1;
    }
    if (request.objectValue() == nullptr) return 1;
    return request.find("method") != nullptr && request.find("id") != nullptr ? 1 : 0;
}

// The server's standard input over the whole run. `feed` hands it one input and returns once the server
// has taken its every line and the replies to them are out; meanwhile `next`, on the server's threads, takes
// the app's answers and the wait-events lines on its way. Waiting for replies is bounded: a reply that never
// comes is reported by the check, not by a hang.
class SessionInput final : public LineSource {
  public:
    struct Served {
        std::string line;
        std::size_t firstWrite;
    };

    SessionInput(ScriptedBackend& backend, Writes& writes) : backend_(backend), writes_(writes) {}

    std::vector<Served> feed(std::string_view input) {
        std::unique_lock lock(mutex_);
        // The replies to the input before are out and checked: they are forgotten, so the run's writes
        // do not pile up.
        {
            std::lock_guard writesLock(writes_.mutex);
            writes_.lines.clear();
        }
        expected_ = 0;
        input_ = input;
        start_ = 0;
        served_.clear();
        fed_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !fed_; });
        return std::move(served_);
    }

    std::optional<std::string> next() override {
        std::unique_lock lock(mutex_);
        for (;;) {
            awaitReplies();
            while (fed_ && start_ <= input_.size()) {
                std::size_t end = input_.find('\n', start_);
                if (end == std::string_view::npos) end = input_.size();
                const std::string_view line = input_.substr(start_, end - start_);
                start_ = end + 1;
                if (line.starts_with('<')) {
                    backend_.queue(line.substr(1));
                } else if (line.starts_with('$')) {
                    checkWaitEvents(line.substr(1));
                } else {
                    std::lock_guard writesLock(writes_.mutex);
                    served_.push_back(Served{std::string(line), writes_.lines.size()});
                    expected_ = writes_.lines.size() + expectedReplies(line);
                    return std::string(line);
                }
            }
            // This input is done: the next one is waited for; the session never ends.
            fed_ = false;
            changed_.notify_all();
            changed_.wait(lock, [&] { return fed_; });
        }
    }

  private:
    void awaitReplies() {
        std::unique_lock lock(writes_.mutex);
        writes_.added.wait_for(lock, 10s, [&] { return writes_.lines.size() >= expected_; });
    }

    ScriptedBackend& backend_;
    Writes& writes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string_view input_;
    std::size_t start_ = 0;
    bool fed_ = false;
    std::size_t expected_ = 0;
    std::vector<Served> served_;
};

// One server for the whole run, served on a thread of its own; it lives until the process ends.
struct Session {
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    Writes writes;
    SessionInput input{*backend, writes};
    MCPServer server{backend,
                     [this](std::string_view bytes) { writes.append(bytes); },
                     std::string("/usr/local/bin/tarnwell-mcp"),
                     ChannelSupport{},
                     5s,
                     1s};
    std::thread serving{[this] { server.serve(input); }};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::withoutLeakCheckPerInput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session* const session = new Session;
    // Each input starts with no answers of the app queued.
    session->backend->clear();
    const auto served = session->input.feed(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> written;
    {
        std::lock_guard lock(session->writes.mutex);
        written = session->writes.lines;
    }
    // Each line's replies are the writes from its hand-over to the next line's.
    for (std::size_t index = 0; index < served.size(); ++index) {
        const std::size_t from = served[index].firstWrite;
        const std::size_t to = index + 1 < served.size() ? served[index + 1].firstWrite : written.size();
        checkReplies(served[index].line,
                     std::vector<std::string>(written.begin() + static_cast<std::ptrdiff_t>(from),
                                              written.begin() + static_cast<std::ptrdiff_t>(to)));
    }
    return 0;
}
