/*
 * Draws each character evenly from sixteen digits with a Mersenne Twister kept per thread, so
 * calls need no lock and seeding happens once per thread.
 */
#include "TarnwellCore/Support/RandomHex.h"

#include <random>

namespace tarnwell {

std::string randomLowercaseHex(std::size_t count) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(count);
    std::uniform_int_distribution<int> digit(0, 15);
    for (std::size_t i = 0; i < count; ++i) result.push_back(digits[digit(generator)]);
    return result;
}

}  // namespace tarnwell
