/*
 * Hashes a command state consistently with its equality, so that equal states land in the same
 * bucket of an unordered container. The index of the held case goes in first, then that case's
 * fields, each folded into one running seed. A field that equality ignores must stay out.
 */
#include "TarnwellCore/Commands/CommandState.h"

#include <type_traits>

namespace {

// The old seed is shifted back in, so the order of calls affects the result.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashDate(tarnwell::Date date) {
    // -0.0 and 0.0 compare equal, so they must hash alike.
    double seconds = date.secondsSinceReferenceDate == 0 ? 0.0 : date.secondsSinceReferenceDate;
    return std::hash<double>{}(seconds);
}

}  // namespace

std::size_t std::hash<tarnwell::CommandState>::operator()(
    const tarnwell::CommandState& state) const noexcept {
    using tarnwell::CommandState;
    std::size_t seed = 0;
    // For NotRunning this is the only input; for the others it sets apart cases whose fields hash
    // alike.
    combine(seed, state.value.index());
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, CommandState::Running>) {
                combine(seed, std::hash<std::int32_t>{}(c.pid));
                combine(seed, hashDate(c.startedAt));
            } else if constexpr (std::is_same_v<Case, CommandState::Exited>) {
                combine(seed, std::hash<std::int32_t>{}(c.status));
                combine(seed, std::hash<bool>{}(c.signaled));
                combine(seed, std::hash<bool>{}(c.stopped));
                combine(seed, hashDate(c.endedAt));
            } else if constexpr (std::is_same_v<Case, CommandState::Failed>) {
                combine(seed, std::hash<std::string>{}(c.message));
            }
        },
        state.value);
    return seed;
}
