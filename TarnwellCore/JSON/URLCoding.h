#pragma once

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// A URL is a JSON string holding its text.
JSONValue toJSON(const URL& url, DateStyle style);
// Fails with dataCorrupted when the text is empty or not a URL.
template <>
URL fromJSON<URL>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
