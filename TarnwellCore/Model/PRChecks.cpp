/*
 * Writes and reads a check status with its optional commit, and hashes the two together.
 */
#include "TarnwellCore/Model/PRChecks.h"

#include "TarnwellCore/Model/Hashing.h"

namespace tarnwell {

JSONValue toJSON(const PRChecks& checks, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("status", checks.status);
    writer.setIfPresent("commit", checks.commit);
    return writer.build();
}

template <>
PRChecks fromJSON<PRChecks>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    PRChecks checks;
    checks.status = reader.required<CIStatus>("status");
    checks.commit = reader.optional<std::string>("commit");
    return checks;
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::PRChecks>::operator()(const tarnwell::PRChecks& checks) const noexcept {
    std::size_t seed = 0;
    tarnwell::hashField(seed, checks.status);
    // Picks the optional overload of hashField: a missing commit feeds a 0, a present one feeds a
    // 1 and then its text.
    tarnwell::hashField(seed, checks.commit);
    return seed;
}
