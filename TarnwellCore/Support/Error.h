#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tarnwell {

// Base of every error family. `what()` is the fixed English sentence that the interface shows unchanged;
// derived classes keep their case and data beside it.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Thrown when a task's stop token was triggered. Cancellation is never a failure: callers that show
// errors let it pass silently.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Cancelled"; }
};

}  // namespace tarnwell
