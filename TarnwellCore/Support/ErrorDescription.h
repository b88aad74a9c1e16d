#pragma once

#include <exception>
#include <string>

namespace tarnwell {

// The sentence of a caught error as the interface shows it: its `what()`, or a fixed sentence for
// something that is not a std::exception.
std::string errorDescription(const std::exception_ptr& error);

}  // namespace tarnwell
