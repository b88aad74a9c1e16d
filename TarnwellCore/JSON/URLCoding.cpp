/*
 * Writes a URL as its absolute text and reads it back, turning away empty text before the parser
 * sees it so that both failures throw the same error.
 */
#include "TarnwellCore/JSON/URLCoding.h"

namespace tarnwell {

JSONValue toJSON(const URL& url, DateStyle) {
    return JSONValue(url.absoluteString());
}

template <>
URL fromJSON<URL>(const JSONValue& value, DateStyle) {
    const std::string text = coding::decodeString(value);
    auto url = text.empty() ? std::nullopt : URL::parse(text);
    if (!url) throw DecodingError(DecodingError::Kind::dataCorrupted, "Invalid URL string: \"" + text + "\"");
    return *url;
}

}  // namespace tarnwell
