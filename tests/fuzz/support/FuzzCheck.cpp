/*
 * Holds what the harnesses share: reporting a broken rule, printing raw bytes, and making
 * repeatable choices from an input. pieces() seeds a Choices with the data it cuts, so its cuts
 * depend on nothing but that data and maxPiece.
 */
#include "tests/fuzz/support/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwell::fuzz {

void failure(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "\n==== invariant broken at %s:%d\n     %s\n     %s\n", file, line, condition,
                 detail.c_str());
    // abort() doesn't promise to flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void withoutLeakCheckPerInput(int* argc, char*** argv) {
    // Static, because *argv points into this vector after the return. With one argument it ends up
    // holding three entries, the last one null, and *argc becomes 2.
    static std::vector<char*> arguments;
    static char flag[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(flag);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
}

std::string quoted(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            // Four characters and the terminator fit the buffer; a newline becomes \x0A.
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out + "\"";
}

Choices::Choices(std::string_view data) : state_(0x9E3779B97F4A7C15ull ^ data.size()) {
    // The tail decides, so that the start of a real-shaped seed stays what it is.
    const std::size_t from = data.size() > 8 ? data.size() - 8 : 0;
    // Rotates by a byte and doesn't just shift, so the bits of the starting value stay in play,
    // and up to eight tail bytes land in separate positions.
    for (std::size_t i = from; i < data.size(); ++i) state_ = (state_ << 8 | (state_ >> 56)) ^ static_cast<unsigned char>(data[i]);
}

std::uint64_t Choices::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<std::string_view> pieces(std::string_view data, std::size_t maxPiece) {
    Choices choices(data);
    std::vector<std::string_view> result;
    while (!data.empty()) {
        // The added 1 keeps a piece from being empty, which would make the loop endless; a
        // maxPiece of 0 gives single bytes. The pieces are views into the caller's bytes.
        const std::size_t size = std::min(data.size(), 1 + choices.below(maxPiece));
        result.push_back(data.substr(0, size));
        data.remove_prefix(size);
    }
    return result;
}

}  // namespace tarnwell::fuzz
