#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwell {

namespace detail {
template <class T>
concept JSONInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;
}  // namespace detail

// One JSON document held as an immutable value. Copies are cheap (arrays and objects are shared, never
// changed) and a value may be read from any thread.
//
// Numbers are doubles. A number that was an integer (an integer token in the text, or a C++ integer) also
// keeps its exact 64-bit value, so 64-bit fields and request ids survive a round trip; equality and hashing
// look at the double only. A number read from text that is not an integer ("1e-400", which reads as 0) has
// no integer value at all, though its double may be integral.
//
//     JSONValue message = JSONValue::object({
//         {"jsonrpc", "2.0"},
//         {"id", 7},
//         {"result", JSONValue::array({true, nullptr, 1.5})},
//     });
class JSONValue {
  public:
    // The cases, in the order whose positions are also their hash tags.
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

    using Array = std::vector<JSONValue>;
    // Keys are unique and kept in ascending byte order, which is also the order every writer style uses.
    using Object = std::map<std::string, JSONValue, std::less<>>;
    // An object is held as its members in that order, one flat vector; the Object map is built from them
    // only when asked for.
    using Member = std::pair<std::string, JSONValue>;
    using Members = std::vector<Member>;

    JSONValue() noexcept = default;
    JSONValue(std::nullptr_t) noexcept {}
    JSONValue(bool value) noexcept : storage_(value) {}
    template <detail::JSONInteger I>
    JSONValue(I value) noexcept : storage_(makeInteger(value)) {}
    template <std::floating_point F>
    JSONValue(F value) noexcept : storage_(Number{static_cast<double>(value)}) {}
    JSONValue(const char* text) : storage_(std::string(text)) {}
    JSONValue(std::string text) noexcept : storage_(std::move(text)) {}
    JSONValue(std::string_view text) : storage_(std::string(text)) {}
    JSONValue(Array elements) : storage_(std::make_shared<const Array>(std::move(elements))) {}
    JSONValue(Object members);
    // Any other pointer would silently become a Boolean.
    template <class T>
    JSONValue(const T*) = delete;

    // Literal helpers: JSONValue::array({1, "two"}), JSONValue::object({{"key", value}}). When a key repeats,
    // the first member wins.
    static JSONValue array(std::initializer_list<JSONValue> elements) { return JSONValue(Array(elements)); }
    static JSONValue object(std::initializer_list<Object::value_type> members) {
        return JSONValue(Object(members));
    }
    // An object from members in any order; when a key repeats, the last member wins (as in JSON text).
    static JSONValue objectFromMembers(Members members);
    // For the readers: the number of text that does not stand for an integer, whose double may still be
    // integral (a fraction too small for a double reads as 0). It has no integer value.
    static JSONValue fractionalNumber(double value) noexcept {
        JSONValue number(value);
        std::get<Number>(number.storage_).exact = Number::Exact::fraction;
        return number;
    }

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // The member with that key of an object; null for a missing key or a value of another case.
    const JSONValue* find(std::string_view key) const;
    const JSONValue* operator[](std::string_view key) const { return find(key); }

    // A number that is integral and lies in [-2^63, 2^63); nothing otherwise, and nothing for a number read
    // from text that is not an integer.
    std::optional<std::int64_t> intValue() const noexcept;
    // The double of a number.
    std::optional<double> numberValue() const noexcept;
    // The number as an exact 64-bit integer: the integer it was made from when it kept one, otherwise the
    // double when that is integral and in range (and not read from text that is not an integer). Use these
    // for 64-bit fields and ids.
    std::optional<std::int64_t> exactInt64() const noexcept;
    std::optional<std::uint64_t> exactUInt64() const noexcept;

    std::optional<bool> boolValue() const noexcept;
    const std::string* stringValue() const noexcept;
    const Array* arrayValue() const noexcept;
    // The map is made on the first call (from any thread) and kept with the object.
    const Object* objectValue() const noexcept;
    // The members of an object in ascending key order, without making the map.
    const Members* objectMembers() const noexcept;
    // The member with that key among members in ascending key order, or null.
    static const JSONValue* findMember(const Members& members, std::string_view key) noexcept;

    friend bool operator==(const JSONValue& lhs, const JSONValue& rhs) noexcept;

    std::size_t hash() const noexcept;

    // For the writer: the exact integer text a number must be written with, if it carries one.
    struct ExactInteger {
        bool isUnsigned;
        std::uint64_t bits;
    };
    std::optional<ExactInteger> exactInteger() const noexcept;

    // For the writer: the text an object was written as once, in one style (the writer's tag for it), kept
    // with the object so that writing it again in that style copies the text. It is no part of the value:
    // equality and hashing ignore it. Made by `withEncodedText` in JSONWriter.h.
    struct EncodedText {
        int style = 0;
        std::string text;
    };
    const EncodedText* encodedText() const noexcept;
    // An object equal to this one that carries `text`; any other value is returned as it is.
    JSONValue withEncodedText(EncodedText text) const;

  private:
    struct Number {
        double value = 0;
        // `fraction`: read from text that is not an integer; no integer view, whatever the double.
        enum class Exact : std::uint8_t {
            none,
            signedInteger,
            unsignedInteger,
            fraction
        } exact = Exact::none;
        std::uint64_t bits = 0;
    };

    template <class I>
    static Number makeInteger(I value) noexcept {
        if constexpr (std::is_signed_v<I>) {
            return Number{static_cast<double>(value), Number::Exact::signedInteger,
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(value))};
        } else {
            const auto wide = static_cast<std::uint64_t>(value);
            if (wide <= static_cast<std::uint64_t>(INT64_MAX)) {
                return Number{static_cast<double>(value), Number::Exact::signedInteger, wide};
            }
            return Number{static_cast<double>(value), Number::Exact::unsignedInteger, wide};
        }
    }

    void hashInto(std::uint64_t& state) const noexcept;

    struct ObjectStorage;

    std::variant<std::monostate, bool, Number, std::string, std::shared_ptr<const Array>,
                 std::shared_ptr<const ObjectStorage>>
        storage_;
};

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::JSONValue> {
    std::size_t operator()(const tarnwell::JSONValue& value) const noexcept { return value.hash(); }
};
