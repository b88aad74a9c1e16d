#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "TarnwellCore/Forge/ForgeError.h"

namespace tarnwell::testing {

// The ForgeError that `body` throws; the test fails when it throws none.
inline ForgeError caught(const std::function<void()>& body) {
    try {
        body();
    } catch (const ForgeError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a ForgeError";
    return ForgeError::commandFailed("(none)");
}

}  // namespace tarnwell::testing
