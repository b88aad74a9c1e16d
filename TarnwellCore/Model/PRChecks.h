#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// The checks of a pull request's head commit. Equality takes the commit too, so the same status on a new
// head commit counts as new checks.
struct PRChecks {
    CIStatus status = CIStatus::none;
    std::optional<std::string> commit;

    friend bool operator==(const PRChecks&, const PRChecks&) = default;
};

JSONValue toJSON(const PRChecks& checks, DateStyle style);
template <>
PRChecks fromJSON<PRChecks>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::PRChecks> {
    std::size_t operator()(const tarnwell::PRChecks& checks) const noexcept;
};
