/*
 * Turns the socket protocol's messages into single lines of JSON and back. Encoding wraps a
 * request, response or push in an object under that one key, then either writes it into one string
 * or builds a SplicedLine that refers to text already kept inside the value. Decoding parses the
 * line, insists on exactly one of the three keys and hands its member to the matching decoder. A
 * DecodingError from a member gets the outer keys prepended on its way out, so it names the full
 * path.
 */
#include "TarnwellCore/IPC/IPCMessages.h"

#include <algorithm>
#include <array>
#include <memory>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {

namespace {

// The envelope is a value that shares the params, result or payload rather than copying them, written as
// one line at once: a line as long as a list of many watches is then copied out of the writer's buffer
// once, instead of being written on its own and copied again into each enclosing level. The writer puts
// members in ascending key order.
JSONValue requestValue(const IPCRequest& request) {
    return JSONValue::object({{"request", JSONValue::object({{"id", JSONValue(request.id)},
                                                             {"method", JSONValue(request.method)},
                                                             {"params", request.params}})}});
}

// Error and result are written independently. A response with neither becomes
// {"response":{"id":7}}, for which IPCClient::call returns null; when a line carries both, the
// client takes the error.
JSONValue responseValue(const IPCResponse& response) {
    JSONValue::Object members{{"id", JSONValue(response.id)}};
    if (response.error) {
        members.emplace("error", JSONValue::object({{"code", response.error->code()},
                                                    {"message", response.error->message()}}));
    }
    if (response.result) members.emplace("result", *response.result);
    return JSONValue::object({{"response", JSONValue(std::move(members))}});
}

JSONValue pushValue(std::string_view topic, const JSONValue& payload) {
    return JSONValue::object(
        {{"push", JSONValue::object({{"payload", payload}, {"topic", JSONValue(std::string(topic))}})}});
}

// The text an object keeps in the line style, if it keeps one.
const std::string* lineText(const JSONValue& value) {
    if (value.kind() != JSONValue::Kind::object) return nullptr;
    const auto* encoded = value.encodedText();
    // Text kept in another style is passed over, since splicing it would put bytes on the line
    // that the line style would not produce.
    return encoded != nullptr && encoded->style == static_cast<int>(JSONStyle::ipcLine) ? &encoded->text
                                                                                        : nullptr;
}

// Searches depth first and stops at the first object with kept line text, so spliceValue knows
// whether taking a container apart gains anything.
bool holdsLineText(const JSONValue& value) {
    if (value.kind() == JSONValue::Kind::object) {
        if (lineText(value) != nullptr) return true;
        const auto& members = *value.objectMembers();
        return std::any_of(members.begin(), members.end(),
                           [](const auto& member) { return holdsLineText(member.second); });
    }
    if (value.kind() == JSONValue::Kind::array) {
        const auto& elements = *value.arrayValue();
        return std::any_of(elements.begin(), elements.end(), holdsLineText);
    }
    return false;
}

// Writes `value` as the writer writes it in the line style, but refers to the texts objects keep in that
// style instead of copying them. What holds none is written by the writer in one go.
void spliceValue(SplicedLine& line, const JSONValue& value) {
    if (const auto* text = lineText(value)) {
        line.splice(*text);
        return;
    }
    // Scalars leave here too, because holdsLineText is false for whatever is neither object nor
    // array.
    if (!holdsLineText(value)) {
        line.append(writeJSON(value, JSONStyle::ipcLine));
        return;
    }
    // For a response 7 whose result keeps its text, the pieces are {"response":{"id":7,"result":
    // then the spliced text, then }} from the two enclosing levels.
    if (value.kind() == JSONValue::Kind::object) {
        line.append("{");
        bool first = true;
        for (const auto& [key, member] : *value.objectMembers()) {
            if (!first) line.append(",");
            first = false;
            // Keys go through the writer as well, so they are quoted and escaped as in a line
            // written in one go.
            line.append(writeJSON(JSONValue(key), JSONStyle::ipcLine));
            line.append(":");
            spliceValue(line, member);
        }
        line.append("}");
        return;
    }
    // What is left must be an array, as the object case has returned and holdsLineText ruled out
    // the rest.
    line.append("[");
    bool first = true;
    for (const auto& element : *value.arrayValue()) {
        if (!first) line.append(",");
        first = false;
        spliceValue(line, element);
    }
    line.append("]");
}

SplicedLine splicedLine(JSONValue envelope) {
    // The envelope moves to its final place before splicing, because the line refers to texts
    // inside it; moving it afterwards could leave those references dangling.
    const auto kept = std::make_shared<const JSONValue>(std::move(envelope));
    SplicedLine line;
    spliceValue(line, *kept);
    line.append("\n");
    // Shares ownership with the line, so the spliced texts live as long as the line needs them
    // after this function returns.
    line.keep(kept);
    return line;
}

IPCRequest decodeRequest(const JSONValue& value) {
    JSONObjectReader reader(value, DateStyle::iso8601);
    IPCRequest request;
    request.id = reader.required<std::int64_t>("id");
    request.method = reader.required<std::string>("method");
    // Params are optional: without the member, the request keeps the default value of its field.
    if (const auto* params = reader.member("params")) request.params = *params;
    return request;
}

IPCError decodeError(const JSONValue& value) {
    JSONObjectReader reader(value, DateStyle::iso8601);
    // Read ahead of the constructor call, as C++ leaves the order of evaluating arguments open; an
    // error lacking both members thus fails on the code first.
    auto code = reader.required<std::int64_t>("code");
    return IPCError(code, reader.required<std::string>("message"));
}

IPCResponse decodeResponse(const JSONValue& value) {
    JSONObjectReader reader(value, DateStyle::iso8601);
    IPCResponse response;
    response.id = reader.required<std::int64_t>("id");
    if (const auto* result = reader.member("result")) response.result = *result;
    // An explicit "error":null counts as no error, the same as a missing member.
    if (const auto* error = reader.member("error"); error != nullptr && !error->isNull()) {
        try {
            response.error = decodeError(*error);
        } catch (DecodingError& failure) {
            // With the key that decodeLine adds, a failure in here is reported under response,
            // then error. The bare throw passes on the same, amended exception.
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
    // Unlike a request's params or a response's result, the payload is mandatory.
    if (payload == nullptr) {
        throw DecodingError(DecodingError::Kind::keyNotFound, "No value for the key \"payload\"", "payload");
    }
    push.payload = *payload;
    return push;
}

}  // namespace

std::string IPCEnvelope::encodeLine() const {
    if (const auto* request = std::get_if<IPCRequest>(&message)) {
        return writeJSONLine(requestValue(*request), JSONStyle::ipcLine);
    }
    if (const auto* response = std::get_if<IPCResponse>(&message)) {
        return writeJSONLine(responseValue(*response), JSONStyle::ipcLine);
    }
    // A push is the remaining alternative; std::get would throw std::bad_variant_access for any
    // other.
    const auto& push = std::get<IPCPush>(message);
    return encodePushLine(push.topic, push.payload);
}

SplicedLine IPCEnvelope::encodeSplicedLine() const {
    if (const auto* request = std::get_if<IPCRequest>(&message)) return splicedLine(requestValue(*request));
    if (const auto* response = std::get_if<IPCResponse>(&message))
        return splicedLine(responseValue(*response));
    const auto& push = std::get<IPCPush>(message);
    return splicedLine(pushValue(push.topic, push.payload));
}

// Takes topic and payload directly, so a caller needs no IPCPush; encodeLine uses it too, which
// keeps both forms of a push identical.
std::string encodePushLine(std::string_view topic, const JSONValue& payload) {
    return writeJSONLine(pushValue(topic, payload), JSONStyle::ipcLine);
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
    // Other top-level keys are ignored, but none or several of the three are refused: a line with
    // push and request fails with found ["request", "push"], in the order of the array above, and
    // one with none with found [].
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

    // Not null, since the loop above found this key; the reference points into the local document,
    // from which the decoders copy what they return.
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
