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

// For LLVMFuzzerInitialize of a harness that keeps a server for the whole run: adds -detect_leaks=0 to the
// arguments. Such a server keeps state from input to input, so nearly every input allocates more than it
// frees, and libFuzzer then searches the whole heap for leaks after it. LeakSanitizer still checks at exit.
void withoutLeakCheckPerInput(int* argc, char*** argv);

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
