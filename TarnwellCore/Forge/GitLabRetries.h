#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/GitLabQueries.h"

namespace tarnwell::gitlab {

// Whether GitLab refused a query as too complex ("complexity" in any case).
bool isComplexityRefusal(const ForgeError& error);

// Runs `request(fields)`; when GitLab answers that some optional fields do not exist, switches those off in
// `fields` and sends the same request again. Fails as the request failed once nothing more can be dropped.
// `fields` belongs to the caller's operation, so what one request dropped stays dropped for the next.
template <class Request>
auto withFieldRetry(FieldSupport& fields, Request&& request) -> decltype(request(fields)) {
    while (true) {
        try {
            return request(fields);
        } catch (const ForgeError& error) {
            const auto* failed = std::get_if<ForgeError::CommandFailed>(&error.errorCase());
            if (failed == nullptr) throw;
            const FieldSupport remaining = fields.droppingFieldsReportedIn(failed->message);
            if (remaining == fields) throw;
            fields = remaining;
        }
    }
}

// Runs `operation(items)`; when GitLab refuses it as too complex, runs it on the first half and then on
// the second half, each of which may be halved again, down to single items. Halves run in order, so what
// the operation appends keeps the order of the items.
template <class T, class Operation>
void withComplexitySplit(std::span<const T> items, Operation&& operation) {
    bool split = false;
    try {
        operation(items);
    } catch (const ForgeError& error) {
        if (items.size() < 2 || !isComplexityRefusal(error)) throw;
        split = true;
    }
    if (!split) return;
    const std::size_t half = items.size() / 2;
    withComplexitySplit(items.first(half), operation);
    withComplexitySplit(items.subspan(half), operation);
}

}  // namespace tarnwell::gitlab
