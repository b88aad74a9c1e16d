#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::fuzz {

// Prints which invariant broke and aborts, so libFuzzer saves the input as a reproducer.
[[noreturn]] void failure(const char* file, int line, const char* condition, const std::string& detail);

// Bytes as a C-style quoted string, for failure messages.
std::string quoted(std::string_view bytes);

// The input cut into pieces of 1 to `maxPiece` bytes, sizes drawn from a generator seeded by the input's
// last bytes: the same input is always cut the same way, and a mutation anywhere may cut it differently.
std::vector<std::string_view> pieces(std::string_view data, std::size_t maxPiece);

// A small deterministic generator for choices a harness derives from its input.
class Choices {
  public:
    explicit Choices(std::string_view data);
    std::uint64_t next();
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }

  private:
    std::uint64_t state_;
};

}  // namespace tarnwell::fuzz

// The detail is only built when the condition fails.
#define FUZZ_CHECK(condition, detail)                                                     \
    do {                                                                                  \
        if (!(condition)) ::tarnwell::fuzz::failure(__FILE__, __LINE__, #condition, (detail)); \
    } while (0)
