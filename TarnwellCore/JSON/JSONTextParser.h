#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// The quick reader behind parseJSON: one pass over the text that builds the values directly. It answers only
// when it is certain. For text that is not JSON, that nests too deep, or whose numbers it cannot read
// exactly, it answers nothing and the caller reads the text with the thorough reader, which gives the
// failure its exact message. Accepted text reads to the same value the thorough reader gives.
class JSONTextParser {
  public:
    // Takes one element of a streamed array; false stops the reading (the parser then answers nothing).
    using ElementSink = std::function<bool(JSONValue&& element)>;

    explicit JSONTextParser(std::string_view text) : text_(text) {}

    std::optional<JSONValue> parse();

    // Like parse, except that the elements of the array reached through the object keys `path` go to
    // `sink` one at a time as they are read, and that array reads as empty in the result. So a long list is
    // never held as a whole document tree. Nothing when a key on the path repeats in its object (the last
    // member would win, after the sink has seen the first).
    std::optional<JSONValue> parse(std::span<const std::string_view> path, const ElementSink& sink);

  private:
    static constexpr int notOnPath = -1;

    bool parseValue(JSONValue& out, int depth, int pathLevel);
    bool parseObject(JSONValue& out, int depth, int pathLevel);
    bool parseArray(JSONValue& out, int depth, int pathLevel);
    bool parseString(std::string& out);
    bool parseEscape(std::string& out);
    bool parseNumber(JSONValue& out);
    bool parseLiteral(std::string_view word);
    void skipWhitespace();
    template <class T>
    static T& scratch(std::deque<T>& levels, int depth);
    bool atEnd() const { return position_ >= text_.size(); }

    std::string_view text_;
    std::size_t position_ = 0;
    std::span<const std::string_view> path_;
    const ElementSink* sink_ = nullptr;
    // Vectors to collect members and elements in, one per depth, kept for their capacity.
    std::deque<JSONValue::Members> memberLevels_;
    std::deque<JSONValue::Array> elementLevels_;
};

}  // namespace tarnwell
