#pragma once

// JSON forms of records.
//
// Every record has two functions beside it, in its own header and source:
//
//     JSONValue toJSON(const Watch& watch, DateStyle style) {
//         JSONObjectWriter w(style);
//         w.set("id", watch.id);
//         w.set("created", watch.created);              // a number or an ISO-8601 text, per style
//         w.setIfPresent("label", watch.label);         // std::optional: left out when empty
//         w.set("commands", watch.commands);            // vectors, sets, maps, nested records
//         return w.build();
//     }
//     template <>
//     Watch fromJSON<Watch>(const JSONValue& value, DateStyle style) {
//         JSONObjectReader r(value, style);
//         return Watch{
//             .id = r.required<std::string>("id"),
//             .created = r.required<Date>("created"),
//             .label = r.optional<std::string>("label"),     // absent or null: nothing
//             .retries = r.value<int>("retries", 3),         // absent or null: the default
//             .commands = r.required<std::vector<Command>>("commands"),
//         };
//     }
//
// The header declares `JSONValue toJSON(const Watch&, DateStyle);` and
// `template <> Watch fromJSON<Watch>(const JSONValue&, DateStyle);`. Enumerations are written as their
// names through a table: `constexpr EnumName<Forge> forgeNames[] = {{Forge::github, "github"}, ...};`, then
// `enumToJSON(value, forgeNames)` and `enumFromJSON(value, forgeNames)`.
//
// Unknown keys are ignored; a missing required key or a member of the wrong type throws DecodingError whose
// path names the member ("watches[3].commands[0].id"). Files use DateStyle::secondsSince2001; IPC, MCP and
// forge data use DateStyle::iso8601, which is also what `encoding` and `decode` use.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

enum class DateStyle {
    secondsSince2001,  // stored files: seconds since 2001-01-01T00:00:00Z as a number
    iso8601,           // IPC, MCP, forge data and JSONValue conversion: iso8601String text
};

template <class E>
using EnumName = std::pair<E, std::string_view>;

// ---------------------------------------------------------------------------------------------------------
// Encoding. Records add their own overload of toJSON, found by argument-dependent lookup.

inline JSONValue toJSON(const JSONValue& value, DateStyle) {
    return value;
}
inline JSONValue toJSON(bool value, DateStyle) {
    return JSONValue(value);
}
template <detail::JSONInteger I>
JSONValue toJSON(I value, DateStyle) {
    return JSONValue(value);
}
// A NaN or infinite number fails here with EncodingError, so a record that JSON cannot hold is refused
// before anything is written.
JSONValue toJSON(double value, DateStyle);
inline JSONValue toJSON(const std::string& value, DateStyle) {
    return JSONValue(value);
}
inline JSONValue toJSON(std::string_view value, DateStyle) {
    return JSONValue(value);
}
inline JSONValue toJSON(const char* value, DateStyle) {
    return JSONValue(value);
}
JSONValue toJSON(Date value, DateStyle style);

template <class T>
JSONValue toJSON(const std::optional<T>& value, DateStyle style);
template <class T, class A>
JSONValue toJSON(const std::vector<T, A>& values, DateStyle style);
template <class T, class C, class A>
JSONValue toJSON(const std::set<T, C, A>& values, DateStyle style);
template <class T, class H, class E, class A>
JSONValue toJSON(const std::unordered_set<T, H, E, A>& values, DateStyle style);
template <class T, class C, class A>
JSONValue toJSON(const std::map<std::string, T, C, A>& values, DateStyle style);

template <class T>
JSONValue toJSON(const std::optional<T>& value, DateStyle style) {
    if (!value) return JSONValue();
    return toJSON(*value, style);
}

template <class T, class A>
JSONValue toJSON(const std::vector<T, A>& values, DateStyle style) {
    JSONValue::Array elements;
    elements.reserve(values.size());
    for (const auto& value : values) elements.push_back(toJSON(value, style));
    return JSONValue(std::move(elements));
}

template <class T, class C, class A>
JSONValue toJSON(const std::set<T, C, A>& values, DateStyle style) {
    JSONValue::Array elements;
    elements.reserve(values.size());
    for (const auto& value : values) elements.push_back(toJSON(value, style));
    return JSONValue(std::move(elements));
}

// Written in no fixed order.
template <class T, class H, class E, class A>
JSONValue toJSON(const std::unordered_set<T, H, E, A>& values, DateStyle style) {
    JSONValue::Array elements;
    elements.reserve(values.size());
    for (const auto& value : values) elements.push_back(toJSON(value, style));
    return JSONValue(std::move(elements));
}

template <class T, class C, class A>
JSONValue toJSON(const std::map<std::string, T, C, A>& values, DateStyle style) {
    JSONValue::Object members;
    for (const auto& [key, value] : values) members.emplace(key, toJSON(value, style));
    return JSONValue(std::move(members));
}

template <class E, std::size_t N>
JSONValue enumToJSON(E value, const EnumName<E> (&names)[N]) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return JSONValue(name);
    }
    throw EncodingError("The value " + std::to_string(static_cast<long long>(value)) + " has no JSON name");
}

// ---------------------------------------------------------------------------------------------------------
// Decoding. Records add an explicit specialisation of fromJSON.

namespace coding {
[[noreturn]] void throwTypeMismatch(std::string_view expected, const JSONValue& found);
[[noreturn]] void throwNumberOutOfRange(const JSONValue& found);
[[noreturn]] void throwUnknownName(std::string_view text);
Date decodeDate(const JSONValue& value, DateStyle style);
double decodeDouble(const JSONValue& value);
bool decodeBool(const JSONValue& value);
std::string decodeString(const JSONValue& value);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsSet : std::false_type {};
template <class T, class C, class A>
struct IsSet<std::set<T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct IsSet<std::unordered_set<T, H, E, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class>
inline constexpr bool alwaysFalse = false;
}  // namespace coding

template <class T>
T fromJSON(const JSONValue& value, DateStyle style);

namespace coding {

template <class I>
I decodeInteger(const JSONValue& value) {
    if (value.kind() != JSONValue::Kind::number) throwTypeMismatch("an integer", value);
    if constexpr (std::is_signed_v<I>) {
        const auto exact = value.exactInt64();
        if (!exact || *exact < std::numeric_limits<I>::min() || *exact > std::numeric_limits<I>::max()) {
            throwNumberOutOfRange(value);
        }
        return static_cast<I>(*exact);
    } else {
        const auto exact = value.exactUInt64();
        if (!exact || *exact > std::numeric_limits<I>::max()) throwNumberOutOfRange(value);
        return static_cast<I>(*exact);
    }
}

// Decodes each element, naming its index in the path of a failure.
template <class T, class Insert>
void decodeElements(const JSONValue& value, DateStyle style, Insert insert) {
    const auto* elements = value.arrayValue();
    if (elements == nullptr) throwTypeMismatch("an array", value);
    for (std::size_t i = 0; i < elements->size(); ++i) {
        try {
            insert(fromJSON<T>((*elements)[i], style));
        } catch (DecodingError& error) {
            error.prependIndex(i);
            throw;
        }
    }
}

}  // namespace coding

template <class T>
T fromJSON(const JSONValue& value, DateStyle style) {
    if constexpr (std::is_same_v<T, JSONValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return coding::decodeBool(value);
    } else if constexpr (detail::JSONInteger<T>) {
        return coding::decodeInteger<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(coding::decodeDouble(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return coding::decodeString(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        return coding::decodeDate(value, style);
    } else if constexpr (coding::IsOptional<T>::value) {
        if (value.isNull()) return std::nullopt;
        return fromJSON<typename T::value_type>(value, style);
    } else if constexpr (coding::IsVector<T>::value) {
        T result;
        if (const auto* elements = value.arrayValue()) result.reserve(elements->size());
        coding::decodeElements<typename T::value_type>(
            value, style, [&](auto&& element) { result.push_back(std::move(element)); });
        return result;
    } else if constexpr (coding::IsSet<T>::value) {
        T result;
        coding::decodeElements<typename T::value_type>(
            value, style, [&](auto&& element) { result.insert(std::move(element)); });
        return result;
    } else if constexpr (coding::IsStringMap<T>::value) {
        const auto* members = value.objectMembers();
        if (members == nullptr) coding::throwTypeMismatch("an object", value);
        T result;
        for (const auto& [key, member] : *members) {
            try {
                result.emplace(key, fromJSON<typename T::mapped_type>(member, style));
            } catch (DecodingError& error) {
                error.prependKey(key);
                throw;
            }
        }
        return result;
    } else {
        static_assert(coding::alwaysFalse<T>,
                      "declare `template <> T fromJSON<T>(const JSONValue&, DateStyle);` beside the type");
    }
}

template <class E, std::size_t N>
E enumFromJSON(const JSONValue& value, const EnumName<E> (&names)[N]) {
    const auto* text = value.stringValue();
    if (text == nullptr) coding::throwTypeMismatch("a string", value);
    for (const auto& [candidate, name] : names) {
        if (name == *text) return candidate;
    }
    coding::throwUnknownName(*text);
}

// ---------------------------------------------------------------------------------------------------------
// Object helpers for records.

class JSONObjectWriter {
  public:
    explicit JSONObjectWriter(DateStyle style) : style_(style) {}

    DateStyle style() const { return style_; }

    template <class T>
    JSONObjectWriter& set(std::string key, const T& value) {
        members_.emplace_back(std::move(key), toJSON(value, style_));
        return *this;
    }
    // Leaves the key out when the optional is empty.
    template <class T>
    JSONObjectWriter& setIfPresent(std::string key, const std::optional<T>& value) {
        if (value) set(std::move(key), *value);
        return *this;
    }
    JSONObjectWriter& setNull(std::string key) {
        members_.emplace_back(std::move(key), JSONValue());
        return *this;
    }

    // The object, where a key set twice has its last value; the writer is empty afterwards.
    JSONValue build() { return JSONValue::objectFromMembers(std::exchange(members_, {})); }

  private:
    DateStyle style_;
    JSONValue::Members members_;
};

class JSONObjectReader {
  public:
    // Fails with a type mismatch when the value is not an object.
    JSONObjectReader(const JSONValue& value, DateStyle style);

    DateStyle style() const { return style_; }

    // The raw member, or null when the key is absent.
    const JSONValue* member(std::string_view key) const;

    // The member decoded as T; a missing key fails with keyNotFound.
    template <class T>
    T required(std::string_view key) const {
        const auto* found = member(key);
        if (found == nullptr) {
            throw DecodingError(DecodingError::Kind::keyNotFound,
                                "No value for the key \"" + std::string(key) + "\"", std::string(key));
        }
        return decodeMember<T>(*found, key);
    }

    // Nothing when the key is absent or null; a member of another type still fails.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const auto* found = member(key);
        if (found == nullptr || found->isNull()) return std::nullopt;
        return decodeMember<T>(*found, key);
    }

    // The default when the key is absent or null; a member of another type still fails.
    template <class T>
    T value(std::string_view key, T defaultValue) const {
        auto decoded = optional<T>(key);
        if (!decoded) return defaultValue;
        return std::move(*decoded);
    }

  private:
    template <class T>
    T decodeMember(const JSONValue& found, std::string_view key) const {
        try {
            return fromJSON<T>(found, style_);
        } catch (DecodingError& error) {
            error.prependKey(key);
            throw;
        }
    }

    const JSONValue::Members* members_;
    DateStyle style_;
};

// ---------------------------------------------------------------------------------------------------------
// Conversion between values and JSONValue, with dates as ISO-8601 texts.

template <class T>
JSONValue encoding(const T& value) {
    return toJSON(value, DateStyle::iso8601);
}

template <class T>
T decode(const JSONValue& value) {
    return fromJSON<T>(value, DateStyle::iso8601);
}

}  // namespace tarnwell
