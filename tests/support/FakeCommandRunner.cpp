/*
 * Replays a script of expected calls and reports deviations to GoogleTest. `expect` and
 * `expectFailure` append to one list, and `next_` marks the first entry not yet used; `run`
 * compares each call with that entry, moves the mark on and returns the stored result or throws
 * the stored error. The destructor reports the entries from the mark to the end. One mutex guards
 * the script, the mark and the record of calls.
 */
#include "tests/support/FakeCommandRunner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {
namespace {

// Keeps control characters visible in failure messages: byte 0x1b is printed as `\x1b`. The loop
// variable is unsigned because bytes of 0x80 and above, as in UTF-8 text, could otherwise be
// negative and be escaped as control characters.
std::string quoted(const std::string& text) {
    std::ostringstream out;
    out << '"';
    for (const unsigned char c : text) {
        switch (c) {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\t':
                out << "\\t";
                break;
            default:
                if (c < 0x20) {
                    out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
                } else {
                    out << c;
                }
        }
    }
    out << '"';
    return out.str();
}

}  // namespace

FakeCommandRunner::~FakeCommandRunner() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = next_; i < expectations_.size(); ++i) {
        ADD_FAILURE() << "FakeCommandRunner: expected call never made:\n  "
                      << describe(expectations_[i].call);
    }
}

FakeCommandRunner& FakeCommandRunner::expect(Call call, CommandResult result) {
    std::lock_guard lock(mutex_);
    expectations_.push_back({std::move(call), std::move(result), nullptr});
    return *this;
}

FakeCommandRunner& FakeCommandRunner::expectFailure(Call call, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    expectations_.push_back({std::move(call), {}, std::move(error)});
    return *this;
}

CommandResult FakeCommandRunner::run(const std::filesystem::path& executable,
                                     const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& standardInput,
                                     std::stop_token stopToken) {
    // Comes before the call is recorded, so a cancelled call does not show up in `calls()` either.
    if (stopToken.stop_requested()) {
        throw Cancelled{};
    }
    Call call{executable, arguments, standardInput};
    Expectation expectation;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the comparison, so unexpected calls are kept too and the size gives the
        // number of this call, counted from 1.
        calls_.push_back(call);
        if (next_ >= expectations_.size()) {
            ADD_FAILURE() << "FakeCommandRunner: unexpected call " << calls_.size()
                          << " (no more expected):\n  " << describe(call);
            throw UnexpectedCall{};
        }
        if (!(expectations_[next_].call == call)) {
            ADD_FAILURE() << "FakeCommandRunner: call " << calls_.size() << " differs from the expected one\n"
                          << "  expected: " << describe(expectations_[next_].call) << "\n"
                          << "  actual:   " << describe(call);
            // The mismatched expectation is used up, so it is not reported a second time as never made.
            ++next_;
            throw UnexpectedCall{};
        }
        // Copied out so that the error is thrown or the result returned without holding the mutex.
        expectation = expectations_[next_++];
    }
    if (expectation.error) {
        std::rethrow_exception(expectation.error);
    }
    return expectation.result;
}

std::vector<FakeCommandRunner::Call> FakeCommandRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeCommandRunner::remainingExpectations() const {
    std::lock_guard lock(mutex_);
    return expectations_.size() - next_;
}

CommandResult FakeCommandRunner::success(std::string stdout, std::string stderr) {
    return CommandResult{0, std::move(stdout), std::move(stderr), std::nullopt};
}

CommandResult FakeCommandRunner::failure(std::int32_t exitCode, std::string stderr, std::string stdout) {
    return CommandResult{exitCode, std::move(stdout), std::move(stderr), std::nullopt};
}

// Gives for example `"git" "status" without stdin`; an empty input reads `with stdin ""`, so it
// stays distinct from none.
std::string FakeCommandRunner::describe(const Call& call) {
    std::string text = quoted(call.executable.string());
    for (const auto& argument : call.arguments) {
        text += ' ';
        text += quoted(argument);
    }
    text += call.standardInput ? " with stdin " + quoted(*call.standardInput) : " without stdin";
    return text;
}

}  // namespace tarnwell
