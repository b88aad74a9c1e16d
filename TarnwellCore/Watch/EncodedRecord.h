#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/Watch.h"

namespace tarnwell {

// A record of "watches.json" together with its text as the file holds it: one element of the file's
// top-level arrays, indented for that depth. Encoded once, when the record is stored, and never changed
// afterwards (a changed record is a new one), so a save only concatenates texts, and the staged state, the
// snapshot being written and the saved state can share it across threads.
template <class T>
struct EncodedRecord {
    T value;
    std::string text;
    // Why `value` has no text; a save that needs it fails with this error, as encoding the whole file would.
    std::exception_ptr encodingError;
    // A watch as agents receive it (dates as ISO-8601 text), made with the file text and carrying its text
    // as the socket's lines hold it: a "list" answer then splices these texts instead of encoding every
    // watch again. Absent when that encoding failed, and for events.
    std::optional<JSONValue> agentJSON{};
};

template <class T>
using SharedRecord = std::shared_ptr<const EncodedRecord<T>>;

// The file text of `value`, indented as an element of an array that is a member of the top-level object.
std::string encodeFileElement(const JSONValue& value);

// The agents' form of a watch with its socket text; nothing for other records, or when it cannot be encoded
// (whoever needs it then encodes the value and meets the error).
template <class T>
std::optional<JSONValue> encodeForAgents(const T& value) {
    if constexpr (std::is_same_v<T, Watch>) {
        try {
            return withEncodedText(toJSON(value, DateStyle::iso8601), JSONStyle::ipcLine);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
}

// Encodes eagerly; throws the encoder's error.
template <class T>
SharedRecord<T> encodeRecord(T value) {
    std::string text = encodeFileElement(toJSON(value, DateStyle::secondsSince2001));
    auto agentJSON = encodeForAgents(value);
    return std::make_shared<const EncodedRecord<T>>(
        EncodedRecord<T>{std::move(value), std::move(text), nullptr, std::move(agentJSON)});
}

// As `encodeRecord`, but keeps an encoding error for the save to report: for records read from disk.
template <class T>
SharedRecord<T> encodeRecordOrKeepError(T value) {
    try {
        std::string text = encodeFileElement(toJSON(value, DateStyle::secondsSince2001));
        auto agentJSON = encodeForAgents(value);
        return std::make_shared<const EncodedRecord<T>>(
            EncodedRecord<T>{std::move(value), std::move(text), nullptr, std::move(agentJSON)});
    } catch (const std::exception&) {
        return std::make_shared<const EncodedRecord<T>>(
            EncodedRecord<T>{std::move(value), std::string(), std::current_exception()});
    }
}

}  // namespace tarnwell
