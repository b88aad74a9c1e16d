#pragma once

#include <cstdint>
#include <string>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// An error answer of the app's socket protocol: thrown by the request handler to choose the code and
// message of the reply, and thrown again by the client to its caller. `what()` is the message alone.
//
// A NUL byte in the message (from a value it quotes) is written as the two characters \0: every reader of
// `what()` would stop there and show half the value.
class IPCError : public Error {
  public:
    IPCError(std::int64_t code, std::string message)
        : Error(withVisibleNULs(std::move(message))), code_(code) {}

    std::int64_t code() const { return code_; }

    // "IPCError(<code>): <message>"
    std::string description() const;

    friend bool operator==(const IPCError& a, const IPCError& b) {
        return a.code_ == b.code_ && a.message() == b.message();
    }

  private:
    static std::string withVisibleNULs(std::string message);

    std::int64_t code_;
};

}  // namespace tarnwell
