/*
 * Tests a pull request against the search text. numberQuery tells a number from other text, and
 * that decides whether `matches` compares the pull request's number or searches its repository
 * name; the title is searched either way.
 */
#include "TarnwellCore/ListStore/PRFilter.h"

#include <charconv>
#include <cstdint>

#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

std::optional<std::string> PRFilter::numberQuery(std::string_view trimmedQuery) {
    std::string_view digits = trimmedQuery;
    // The prefix is not tied to the forge: people type "#" for merge requests too.
    if (!digits.empty() && (digits.front() == '#' || digits.front() == '!')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::string(digits);
}

bool PRFilter::matches(const PullRequest& pullRequest, std::string_view query) {
    const std::string trimmed = text::trimmed(query);
    if (trimmed.empty()) return true;

    if (const auto digits = numberQuery(trimmed)) {
        std::int64_t number = 0;
        const char* end = digits->data() + digits->size();
        const auto [rest, error] = std::from_chars(digits->data(), end, number);
        // The number is compared by value, so "007" finds 7. Digits too many for 64 bits make
        // from_chars fail, which leaves only the title search.
        if (error == std::errc() && rest == end && number == pullRequest.key.number) return true;
        return text::containsCaseInsensitive(pullRequest.title, trimmed);
    }
    return text::containsCaseInsensitive(pullRequest.title, trimmed) ||
           text::containsCaseInsensitive(pullRequest.key.repo, trimmed);
}

}  // namespace tarnwell
