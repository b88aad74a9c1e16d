#include "TarnwellCore/IPC/IPCMessages.h"

#include <array>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {

namespace {

// The envelope is written around the already written members rather than built as a value first, so that
// params, results and payloads are not copied on their way out. Members go in ascending key order, as the
// writer puts them.
void appendMember(std::string& line, std::string_view key, const JSONValue& value) {
    line += '"';
    line += key;
    line += "\":";
    line += writeJSON(value, JSONStyle::ipcLine);
}

void appendRequest(std::string& line, const IPCRequest& request) {
    line += "{\"id\":";
    line += writeJSON(JSONValue(request.id), JSONStyle::ipcLine);
    line += ',';
    appendMember(line, "method", JSONValue(request.method));
    line += ',';
    appendMember(line, "params", request.params);
    line += '}';
}

void appendResponse(std::string& line, const IPCResponse& response) {
    line += '{';
    if (response.error) {
        appendMember(line, "error",
                     JSONValue::object({{"code", response.error->code()}, {"message", response.error->message()}}));
        line += ',';
    }
    appendMember(line, "id", JSONValue(response.id));
    if (response.result) {
        line += ',';
        appendMember(line, "result", *response.result);
    }
    line += '}';
}

void appendPush(std::string& line, std::string_view topic, const JSONValue& payload) {
    line += '{';
    appendMember(line, "payload", payload);
    line += ',';
    appendMember(line, "topic", JSONValue(std::string(topic)));
    line += '}';
}

IPCRequest decodeRequest(const JSONValue& value) {
    JSONObjectReader reader(value, DateStyle::iso8601);
    IPCRequest request;
    request.id = reader.required<std::int64_t>("id");
    request.method = reader.required<std::string>("method");
    if (const auto* params = reader.member("params")) request.params = *params;
    return request;
}

IPCError decodeError(const JSONValue& value) {
    JSONObjectReader reader(value, DateStyle::iso8601);
    auto code = reader.required<std::int64_t>("code");
    return IPCError(code, reader.required<std::string>("message"));
}

IPCResponse decodeResponse(const JSONValue& value) {
    JSONObjectReader reader(value, DateStyle::iso8601);
    IPCResponse response;
    response.id = reader.required<std::int64_t>("id");
    if (const auto* result = reader.member("result")) response.result = *result;
    if (const auto* error = reader.member("error"); error != nullptr && !error->isNull()) {
        try {
            response.error = decodeError(*error);
        } catch (DecodingError& failure) {
            failure.prependKey("error");
            throw;
        }
    }
    return response;
}

IPCPush decodePush(const JSONValue& value) {
    JSONObjectReader reader(value, DateStyle::iso8601);
    IPCPush push;
    push.topic = reader.required<std::string>("topic");
    const auto* payload = reader.member("payload");
    if (payload == nullptr) {
        throw DecodingError(DecodingError::Kind::keyNotFound, "No value for the key \"payload\"", "payload");
    }
    push.payload = *payload;
    return push;
}

}  // namespace

std::string IPCEnvelope::encodeLine() const {
    std::string line;
    if (const auto* request = std::get_if<IPCRequest>(&message)) {
        line = "{\"request\":";
        appendRequest(line, *request);
    } else if (const auto* response = std::get_if<IPCResponse>(&message)) {
        line = "{\"response\":";
        appendResponse(line, *response);
    } else {
        const auto& push = std::get<IPCPush>(message);
        return encodePushLine(push.topic, push.payload);
    }
    line += "}\n";
    return line;
}

std::string encodePushLine(std::string_view topic, const JSONValue& payload) {
    std::string line = "{\"push\":";
    appendPush(line, topic, payload);
    line += "}\n";
    return line;
}

IPCEnvelope IPCEnvelope::decodeLine(std::string_view line) {
    JSONValue document = parseJSON(line);
    const auto* members = document.objectMembers();
    if (members == nullptr) coding::throwTypeMismatch("an object", document);

    constexpr std::array<std::string_view, 3> keys = {"request", "response", "push"};
    std::vector<std::string_view> found;
    for (auto key : keys) {
        if (JSONValue::findMember(*members, key) != nullptr) found.push_back(key);
    }
    if (found.size() != 1) {
        std::string list = "[";
        for (std::size_t index = 0; index < found.size(); ++index) {
            if (index > 0) list += ", ";
            list += "\"" + std::string(found[index]) + "\"";
        }
        list += "]";
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Expected exactly one of request, response, push; found " + list);
    }

    const JSONValue& member = *JSONValue::findMember(*members, found[0]);
    try {
        if (found[0] == "request") return IPCEnvelope{decodeRequest(member)};
        if (found[0] == "response") return IPCEnvelope{decodeResponse(member)};
        return IPCEnvelope{decodePush(member)};
    } catch (DecodingError& failure) {
        failure.prependKey(found[0]);
        throw;
    }
}

}  // namespace tarnwell
