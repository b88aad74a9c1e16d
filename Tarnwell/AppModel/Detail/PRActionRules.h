#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// Why the pull request cannot be merged now; none when it can. The first reason wins: finished, draft,
// conflicts, then the forge's own blocker.
std::optional<std::string> mergeDisabledReason(const PullRequest& pr);
// Why auto-merge cannot be switched; none when it can (it can always be switched off once on).
std::optional<std::string> autoMergeDisabledReason(const PullRequest& pr);
// "merge", "squash", "rebase" or "the repository's default method".
std::string mergeMethodPhrase(const PullRequest& pr);

// What a button shows. While the operation runs the button is replaced by a small spinner with `help`.
struct ActionButtonContent {
    bool showsProgress = false;
    std::string title;
    std::string symbol;
    std::string help;
    bool isDisabled = false;
    friend bool operator==(const ActionButtonContent&, const ActionButtonContent&) = default;
};

ActionButtonContent mergeButton(const PullRequest& pr, bool isMerging);
ActionButtonContent autoMergeButton(const PullRequest& pr, bool isUpdating);
ActionButtonContent hideButton(bool isHidden);
ActionButtonContent removeButton();
// The remove button for a pull request someone else opened and added by URL, else the hide button.
ActionButtonContent hideOrRemoveButton(bool isAuthoredByOthers, bool isHidden);

// Texts of the merge confirmation.
std::string mergeConfirmationTitle(const PullRequest& pr);
std::string mergeConfirmationMessage(const PullRequest& pr);

// Titles of the failure alert of each action.
std::string mergeFailureTitle(const PullRequest& pr);
std::string removeFailureTitle(const PullRequest& pr);
std::string autoMergeFailureTitle(const PullRequest& pr, bool enabled);

// One entry of a pull request's context menu.
struct PRContextMenuEntry {
    enum class Action { openInBrowser, copyURL, remove, toggleAutoMerge, hide, unhide, none };
    enum class Kind { button, divider, text };

    Kind kind = Kind::button;
    std::string title;
    Action action = Action::none;
    bool isDisabled = false;

    static PRContextMenuEntry divider() { return {Kind::divider, {}, Action::none, false}; }
    friend bool operator==(const PRContextMenuEntry&, const PRContextMenuEntry&) = default;
};

// Open in the browser and copy the URL for every pull request; for an open one then remove (someone
// else's added one) or auto-merge with its reason and hide or unhide. There is no merge entry.
std::vector<PRContextMenuEntry> contextMenuEntries(const PullRequest& pr, bool isAuthoredByOthers,
                                                   bool isHidden, bool isUpdatingAutoMerge);

}  // namespace tarnwell
