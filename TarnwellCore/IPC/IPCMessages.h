#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPC/SplicedLine.h"
#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// The messages of the app's socket protocol. Every line carries one envelope holding exactly one of them.

// Helper to app. `id` is unique among the client's calls on its connection.
struct IPCRequest {
    std::int64_t id = 0;
    std::string method;
    JSONValue params;  // null when the request carries no parameters

    friend bool operator==(const IPCRequest&, const IPCRequest&) = default;
};

// App to helper: either a result (which may itself be null) or an error.
struct IPCResponse {
    std::int64_t id = 0;
    std::optional<JSONValue> result;
    std::optional<IPCError> error;

    friend bool operator==(const IPCResponse&, const IPCResponse&) = default;
};

// App to helper, unasked.
struct IPCPush {
    std::string topic;
    JSONValue payload;

    friend bool operator==(const IPCPush&, const IPCPush&) = default;
};

struct IPCEnvelope {
    std::variant<IPCRequest, IPCResponse, IPCPush> message;

    // The envelope as compact JSON with slashes escaped, followed by one line feed. Throws EncodingError
    // for a non-finite number anywhere in it.
    std::string encodeLine() const;
    // The same bytes as pieces: the texts that objects in the message keep in the line's style are referred
    // to rather than copied, and the line keeps the message's values, which hold them.
    SplicedLine encodeSplicedLine() const;

    // One line without its line feed. Throws DecodingError: for text that is not a JSON object, for an
    // object that does not hold exactly one of "request", "response" and "push", and for a malformed
    // message.
    static IPCEnvelope decodeLine(std::string_view line);

    friend bool operator==(const IPCEnvelope&, const IPCEnvelope&) = default;
};

// The line of a push envelope with this topic and payload, as `encodeLine` writes it, without copying them
// into an envelope first.
std::string encodePushLine(std::string_view topic, const JSONValue& payload);

}  // namespace tarnwell
