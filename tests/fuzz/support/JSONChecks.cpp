/*
 * Searches a JSON value depth first and stops at the first number that isn't finite. The recursion
 * goes as deep as the value is nested; strings, booleans, null and empty containers give false.
 */
#include "tests/fuzz/support/JSONChecks.h"

#include <cmath>

namespace tarnwell::fuzz {

bool holdsNonFiniteNumber(const JSONValue& value) {
    if (auto number = value.numberValue()) return !std::isfinite(*number);
    if (auto array = value.arrayValue()) {
        for (const auto& element : *array) {
            if (holdsNonFiniteNumber(element)) return true;
        }
    }
    if (auto object = value.objectValue()) {
        for (const auto& [key, member] : *object) {
            if (holdsNonFiniteNumber(member)) return true;
        }
    }
    return false;
}

}  // namespace tarnwell::fuzz
