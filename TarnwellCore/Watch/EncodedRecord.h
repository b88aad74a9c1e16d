#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONValue.h"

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
};

template <class T>
using SharedRecord = std::shared_ptr<const EncodedRecord<T>>;

// The file text of `value`, indented as an element of an array that is a member of the top-level object.
std::string encodeFileElement(const JSONValue& value);

// Encodes eagerly; throws the encoder's error.
template <class T>
SharedRecord<T> encodeRecord(T value) {
    std::string text = encodeFileElement(toJSON(value, DateStyle::secondsSince2001));
    return std::make_shared<const EncodedRecord<T>>(EncodedRecord<T>{std::move(value), std::move(text), nullptr});
}

// As `encodeRecord`, but keeps an encoding error for the save to report: for records read from disk.
template <class T>
SharedRecord<T> encodeRecordOrKeepError(T value) {
    try {
        std::string text = encodeFileElement(toJSON(value, DateStyle::secondsSince2001));
        return std::make_shared<const EncodedRecord<T>>(
            EncodedRecord<T>{std::move(value), std::move(text), nullptr});
    } catch (const std::exception&) {
        return std::make_shared<const EncodedRecord<T>>(
            EncodedRecord<T>{std::move(value), std::string(), std::current_exception()});
    }
}

}  // namespace tarnwell
