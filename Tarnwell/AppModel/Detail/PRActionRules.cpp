/*
 * Decides what a pull request's actions offer and how they are worded. Two functions give the
 * reason merging or auto-merge is unavailable, and an empty result means available; the buttons
 * and the context menu build on those, so a disabled control and its explanation come from the
 * same check. The rest supplies the confirmation and failure texts. All of it is computed from the
 * arguments, with no state kept between calls.
 */
#include "Tarnwell/AppModel/Detail/PRActionRules.h"

namespace tarnwell {

namespace {

// Any state but merged gives "closed", so callers must rule out an open pull request first.
std::string finishedWord(PRState state) {
    return state == PRState::merged ? "merged" : "closed";
}

}  // namespace

std::optional<std::string> mergeDisabledReason(const PullRequest& pr) {
    if (pr.state != PRState::open) return "This pull request is already " + finishedWord(pr.state) + ".";
    if (pr.isDraft) return "Drafts can't be merged. Mark it ready for review first.";
    if (pr.hasConflicts) return "Resolve the merge conflicts before merging.";
    // Empty when the forge reports no blocker, which is what makes the merge button enabled.
    return pr.mergeBlocker;
}

std::optional<std::string> autoMergeDisabledReason(const PullRequest& pr) {
    if (pr.state != PRState::open) return "This pull request is already " + finishedWord(pr.state);
    // Being enabled is enough on its own, so auto-merge can still be switched off where the
    // repository no longer allows it.
    if (pr.autoMergeAllowed || pr.autoMergeEnabled) return std::nullopt;
    return "Auto-merge isn't enabled for this repository";
}

std::string mergeMethodPhrase(const PullRequest& pr) {
    if (!pr.defaultMergeMethod) return "the repository's default method";
    switch (*pr.defaultMergeMethod) {
        case MergeMethod::merge:
            return "merge";
        case MergeMethod::squash:
            return "squash";
        case MergeMethod::rebase:
            // Rebase leaves the switch for the final return, which gives the function a result on
            // every path.
            break;
    }
    return "rebase";
}

ActionButtonContent mergeButton(const PullRequest& pr, bool isMerging) {
    // With progress showing, title and symbol stay empty and only the help text is filled in.
    if (isMerging) return {true, {}, {}, "Merging…", false};
    const auto reason = mergeDisabledReason(pr);
    // The help is either the reason or what a click does, for example "Merge " plus the reference
    // plus " using squash".
    std::string help = reason ? *reason : "Merge " + pr.key.reference() + " using " + mergeMethodPhrase(pr);
    return {false, "Merge", "arrow.triangle.merge", std::move(help), reason.has_value()};
}

ActionButtonContent autoMergeButton(const PullRequest& pr, bool isUpdating) {
    if (isUpdating) return {true, {}, {}, "Updating auto-merge…", false};
    const auto reason = autoMergeDisabledReason(pr);
    // `autoMergeEnabled` picks the label and `reason` decides disabling, independently: a closed
    // pull request with auto-merge on gives a disabled "Disable Auto-merge" with the reason as
    // help.
    if (pr.autoMergeEnabled) {
        return {false, "Disable Auto-merge", "xmark.circle", reason.value_or("Stop merging automatically"),
                reason.has_value()};
    }
    return {false, "Enable Auto-merge", "clock.arrow.circlepath",
            reason.value_or("Merge automatically once requirements are met"), reason.has_value()};
}

ActionButtonContent hideButton(bool isHidden) {
    if (isHidden) return {false, "Unhide", "eye", "Show this pull request in the list again", false};
    return {false, "Hide", "eye.slash", "Hide this pull request from the list", false};
}

ActionButtonContent removeButton() {
    return {false, "Remove", "person.crop.circle.badge.minus",
            "Remove this pull request from Tarnwell and stop watching it", false};
}

ActionButtonContent hideOrRemoveButton(bool isAuthoredByOthers, bool isHidden) {
    return isAuthoredByOthers ? removeButton() : hideButton(isHidden);
}

std::string mergeConfirmationTitle(const PullRequest& pr) {
    return "Merge " + pr.key.reference() + "?";
}

std::string mergeConfirmationMessage(const PullRequest& pr) {
    return "Merges “" + pr.title + "” using " + mergeMethodPhrase(pr) + ".";
}

std::string mergeFailureTitle(const PullRequest& pr) {
    return "Couldn't merge " + pr.key.reference();
}

std::string removeFailureTitle(const PullRequest& pr) {
    return "Couldn't remove " + pr.key.reference();
}

std::string autoMergeFailureTitle(const PullRequest& pr, bool enabled) {
    return std::string("Couldn't ") + (enabled ? "enable" : "disable") + " auto-merge for " +
           pr.key.reference();
}

// Builds the menu from top to bottom and returns early where it ends. A finished pull request gets
// 2 entries, someone else's open one 4, and any other open one 6, or 7 when the auto-merge reason
// is listed.
std::vector<PRContextMenuEntry> contextMenuEntries(const PullRequest& pr, bool isAuthoredByOthers,
                                                   bool isHidden, bool isUpdatingAutoMerge) {
    using Entry = PRContextMenuEntry;
    std::vector<Entry> entries{
        {Entry::Kind::button, "Open in Browser", Entry::Action::openInBrowser, false},
        {Entry::Kind::button, "Copy URL", Entry::Action::copyURL, false},
    };
    if (pr.state != PRState::open) return entries;
    entries.push_back(Entry::divider());
    if (isAuthoredByOthers) {
        entries.push_back({Entry::Kind::button, "Remove", Entry::Action::remove, false});
        return entries;
    }
    // The state is open by now, so a reason here can only be that the repository does not allow
    // auto-merge.
    const auto reason = autoMergeDisabledReason(pr);
    // A running update disables the entry too, but adds no text line below it, since that line
    // depends on `reason` alone.
    entries.push_back({Entry::Kind::button, pr.autoMergeEnabled ? "Disable Auto-merge" : "Enable Auto-merge",
                       Entry::Action::toggleAutoMerge, reason.has_value() || isUpdatingAutoMerge});
    if (reason) entries.push_back({Entry::Kind::text, *reason, Entry::Action::none, false});
    entries.push_back(Entry::divider());
    if (isHidden) {
        entries.push_back({Entry::Kind::button, "Unhide", Entry::Action::unhide, false});
    } else {
        entries.push_back({Entry::Kind::button, "Hide", Entry::Action::hide, false});
    }
    return entries;
}

}  // namespace tarnwell
