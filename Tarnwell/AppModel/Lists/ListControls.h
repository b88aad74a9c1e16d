#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Model/PRSortOrder.h"

namespace tarnwell {

// The toolbar's sort menu: "Sort By" with "Last Updated" and "Date Created", the current one checked.
struct SortMenuEntry {
    std::string title;
    PRSortOrder order = PRSortOrder::updated;
    bool isChecked = false;
    friend bool operator==(const SortMenuEntry&, const SortMenuEntry&) = default;
};

inline constexpr std::string_view sortMenuTitle = "Sort";
inline constexpr std::string_view sortMenuSymbol = "arrow.up.arrow.down";
inline constexpr std::string_view sortMenuHelp = "Sort";
inline constexpr std::string_view sortPickerTitle = "Sort By";

std::vector<SortMenuEntry> sortMenuEntries(PRSortOrder current);

// The add-by-URL form.
inline constexpr std::string_view addButtonTitle = "Add Pull Request";
inline constexpr std::string_view addButtonSymbol = "plus";
inline constexpr std::string_view addButtonHelp = "Add a pull request by URL";
inline constexpr std::string_view addFormTitle = "Add a pull request";
inline constexpr std::string_view addFormExplanation =
    "Paste the URL of an open GitHub pull request or GitLab merge request, yours or a teammate's.";
inline constexpr std::string_view addFieldTitle = "URL";
inline constexpr std::string_view addFieldPlaceholder = "https://github.com/owner/repo/pull/123";
inline constexpr std::string_view addSubmitTitle = "Add";
inline constexpr std::string_view addProgressHelp = "Adding…";
inline constexpr std::string_view addErrorSymbol = "exclamationmark.triangle.fill";

// The Add button is enabled, and Return submits, only for a text that is not blank while no add runs.
bool canSubmitAdd(std::string_view text, bool isAdding);

}  // namespace tarnwell
