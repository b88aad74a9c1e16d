#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// Whether a pull request matches what the user typed into the list's search field.
struct PRFilter {
    PRFilter() = delete;

    // An empty query (after trimming) matches everything. A number query ("42", "#42", "!42") matches the
    // pull request of that number on any forge, or a title that contains the query as typed; any other
    // query is looked for in the title and the repository, ignoring case.
    static bool matches(const PullRequest& pullRequest, std::string_view query);

    // The digits of a trimmed query that is an optional "#" or "!" followed by ASCII digits only.
    static std::optional<std::string> numberQuery(std::string_view trimmedQuery);
};

}  // namespace tarnwell
