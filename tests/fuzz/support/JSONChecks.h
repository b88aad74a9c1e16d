#pragma once

#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell::fuzz {

// Whether a NaN or infinite number lies anywhere in the value: the reader gives infinity for a number too
// large for a double, and no writer can write one.
bool holdsNonFiniteNumber(const JSONValue& value);

}  // namespace tarnwell::fuzz
