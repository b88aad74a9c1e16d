/*
 * Turns JSON text into a JSONValue with a quick reader first and a slower, explaining one second.
 * When JSONTextParser answers nothing, parseJSON starts again from the first byte with nlohmann's
 * event parser feeding Builder, which completes the value or throws a DecodingError. Builder keeps
 * a stack of open containers, and each finished value moves into the one on top. Both readers
 * share isIntegerNumberText and the nesting bound, so they judge numbers and depth alike.
 */
#include "TarnwellCore/JSON/JSONReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONTextParser.h"

namespace tarnwell {

namespace {

// Builds the JSONValue straight from nlohmann's events, so no second document tree is made.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    JSONValue takeResult() { return std::move(result_); }

    bool null() override { return add(JSONValue()); }
    bool boolean(bool value) override { return add(JSONValue(value)); }
    bool number_integer(number_integer_t value) override { return add(JSONValue(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(JSONValue(value)); }
    // Also receives integers too large for 64 bits; their text passes isIntegerNumberText, so they
    // go in as plain doubles.
    bool number_float(number_float_t value, const string_t& text) override {
        // An integral double from text with a fraction or a tiny exponent ("1e-400") is not an integer.
        return add(std::trunc(value) == value && !isIntegerNumberText(text)
                       ? JSONValue::fractionalNumber(value)
                       : JSONValue(value));
    }
    bool string(string_t& value) override { return add(JSONValue(std::move(value))); }
    bool binary(binary_t&) override {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "Unsupported JSON value");
    }

    bool start_object(std::size_t) override {
        push(true);
        return true;
    }
    bool key(string_t& value) override {
        // The key waits in its object's frame while the value is read; a nested container pushes
        // its own frame above and leaves it untouched.
        frames_.back().key = std::move(value);
        return true;
    }
    bool end_object() override {
        // Members are moved out before the pop destroys the frame, and the pop comes before add so
        // that the finished object lands in its parent.
        auto members = std::move(frames_.back().members);
        frames_.pop_back();
        return add(JSONValue(std::move(members)));
    }
    bool start_array(std::size_t) override {
        push(false);
        return true;
    }
    bool end_array() override {
        auto elements = std::move(frames_.back().elements);
        frames_.pop_back();
        return add(JSONValue(std::move(elements)));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
        std::string detail = error.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag; the rest says where and why.
        if (!detail.empty() && detail.front() == '[') {
            if (const auto end = detail.find("] "); end != std::string::npos) detail.erase(0, end + 2);
        }
        throw DecodingError(DecodingError::Kind::dataCorrupted, "The data is not valid JSON: " + detail);
    }

  private:
    // One open container: isObject decides whether members or elements fills up, and key serves
    // objects alone.
    struct Frame {
        bool isObject;
        JSONValue::Array elements;
        JSONValue::Object members;
        std::string key;
    };

    void push(bool isObject) {
        // Values are freed, compared and written recursively; a bound on nesting keeps hostile input from
        // exhausting the stack.
        if (frames_.size() >= static_cast<std::size_t>(maximumJSONDepth)) {
            throw DecodingError(DecodingError::Kind::dataCorrupted,
                                "The data is not valid JSON: nesting is deeper than " +
                                    std::to_string(maximumJSONDepth) + " levels");
        }
        frames_.push_back(Frame{isObject, {}, {}, {}});
    }

    bool add(JSONValue value) {
        if (frames_.empty()) {
            // With no container open this is the document's root, which may be a plain scalar such
            // as 42.
            result_ = std::move(value);
            return true;
        }
        auto& top = frames_.back();
        if (top.isObject) {
            // A repeated key keeps its last value.
            top.members.insert_or_assign(std::move(top.key), std::move(value));
        } else {
            top.elements.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> frames_;
    JSONValue result_;
};

}  // namespace

// Finds the decimal place of the last nonzero digit, shifts it by the exponent and asks whether it
// ends at the units or above. For 2.5e1 the 5 is at place -1 and the exponent adds 1, giving 0: an
// integer. Leading zeros are not refused here; the readers have checked the grammar before they
// call.
bool isIntegerNumberText(std::string_view text) noexcept {
    std::size_t index = 0;
    const auto digits = [&] {
        const std::size_t start = index;
        while (index < text.size() && text[index] >= '0' && text[index] <= '9') ++index;
        return text.substr(start, index - start);
    };
    if (index < text.size() && text[index] == '-') ++index;
    const std::string_view whole = digits();
    std::string_view fraction;
    if (index < text.size() && text[index] == '.') {
        ++index;
        fraction = digits();
    }
    if (whole.empty() && fraction.empty()) return false;
    // Held to a bound far past any text's length, so that no exponent can overflow the sum below.
    constexpr std::int64_t exponentBound = std::int64_t{1} << 50;
    std::int64_t exponent = 0;
    if (index < text.size() && (text[index] == 'e' || text[index] == 'E')) {
        ++index;
        bool negative = false;
        if (index < text.size() && (text[index] == '+' || text[index] == '-'))
            negative = text[index++] == '-';
        const std::string_view power = digits();
        if (power.empty()) return false;
        for (const char c : power) exponent = std::min(exponent * 10 + (c - '0'), exponentBound);
        if (negative) exponent = -exponent;
    }
    if (index != text.size()) return false;
    // The power of ten of the last nonzero digit (0 for the units, -1 for the tenths); zero is an integer.
    std::int64_t place = 0;
    if (const auto last = fraction.find_last_not_of('0'); last != std::string_view::npos) {
        // Index 0 of the fraction is the tenths, place -1: in 1.250 the 5 has index 1, so place is
        // -2.
        place = -static_cast<std::int64_t>(last + 1);
    } else if (const auto lastWhole = whole.find_last_not_of('0'); lastWhole != std::string_view::npos) {
        // In 100 the 1 has index 0 of 3 digits, so place is 2, and 100e-2 comes to 0.
        place = static_cast<std::int64_t>(whole.size() - 1 - lastWhole);
    } else {
        return true;
    }
    return place + exponent >= 0;
}

JSONValue parseJSON(std::string_view text) {
    if (auto value = JSONTextParser(text).parse()) return std::move(*value);
    return detail::parseJSONThoroughly(text);
}

std::optional<JSONValue> parseJSONStreaming(std::string_view text, std::span<const std::string_view> path,
                                            const std::function<bool(JSONValue&&)>& element) {
    // No second reading happens here, because element may already have taken part of the list;
    // after an empty answer the caller must drop those elements before reading again.
    return JSONTextParser(text).parse(path, element);
}

namespace detail {

JSONValue parseJSONThoroughly(std::string_view text) {
    Builder builder;
    // The returned bool can be dropped: each Builder handler returns true or throws, so the next
    // line is reached only with a complete document.
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    return builder.takeResult();
}

}  // namespace detail

}  // namespace tarnwell
