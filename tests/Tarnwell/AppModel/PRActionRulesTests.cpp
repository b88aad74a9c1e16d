/*
 * Checks the rules that turn a pull request's state into button contents, dialog texts and context
 * menu entries. Each test starts from the same open, mergeable pull request, changes a few fields
 * and compares the complete result or the part that matters. The rules take the pull request plus
 * flags such as "in flight" or "hidden" and return plain values, so no app model, engine or
 * callback is involved. Exact wording is part of what is pinned, down to full stops and
 * typographic quotes.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Detail/PRActionRules.h"

namespace tarnwell {
namespace {

// The baseline has nothing that blocks a merge: open, not a draft, no conflicts, no blocker. A
// test has to set only the field it is about, and a new obstacle added here would change the
// expectations of nearly every test below.
PullRequest openPR() {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/app", 7);
    pr.title = "Fix the build";
    pr.autoMergeAllowed = true;
    pr.defaultMergeMethod = MergeMethod::squash;
    return pr;
}

TEST(PRActionRulesTests, MergeDisabledReasonFirstMatchWins) {
    struct Case {
        std::string name;
        std::function<void(PullRequest&)> change;
        std::optional<std::string> reason;
    };
    // The cases stack obstacles to pin their order: finished state, then draft, then conflicts,
    // then the blocker. Putting a new reason into the rule means adding a case that combines it
    // with its neighbours, since a case with a single obstacle can't show which one wins.
    const Case cases[] = {
        {"open", [](PullRequest&) {}, std::nullopt},
        {"merged",
         [](PullRequest& pr) {
             pr.state = PRState::merged;
             // Set together with the merged state so that the draft text would show up here if the
             // draft check ran first.
             pr.isDraft = true;
         },
         "This pull request is already merged."},
        {"closed", [](PullRequest& pr) { pr.state = PRState::closed; },
         "This pull request is already closed."},
        {"draft with conflicts",
         [](PullRequest& pr) {
             pr.isDraft = true;
             pr.hasConflicts = true;
         },
         "Drafts can't be merged. Mark it ready for review first."},
        {"conflicts and blocker",
         [](PullRequest& pr) {
             pr.hasConflicts = true;
             // The blocker is free text that becomes the reason word for word, but only when no
             // conflict is present.
             pr.mergeBlocker = "Checks must pass.";
         },
         "Resolve the merge conflicts before merging."},
        {"blocker", [](PullRequest& pr) { pr.mergeBlocker = "Checks must pass."; }, "Checks must pass."},
    };
    for (const Case& c : cases) {
        PullRequest pr = openPR();
        // The change is applied to a fresh pull request in each round, so nothing carries over
        // from one case to the next.
        c.change(pr);
        EXPECT_EQ(mergeDisabledReason(pr), c.reason) << c.name;
    }
}

TEST(PRActionRulesTests, AutoMergeButtonFollowsAllowedAndEnabled) {
    struct Case {
        PRState state;
        bool allowed;
        bool enabled;
        ActionButtonContent button;
    };
    // Title and symbol follow the enabled flag alone, even on a merged pull request. Help and the
    // trailing disabled flag depend on the state first, and the allowed flag matters only for
    // switching on: open, not allowed but enabled stays clickable, while open, not allowed and not
    // enabled is disabled with the reason as help.
    const Case cases[] = {
        {PRState::open,
         true,
         false,
         {false, "Enable Auto-merge", "clock.arrow.circlepath",
          "Merge automatically once requirements are met", false}},
        {PRState::open,
         true,
         true,
         {false, "Disable Auto-merge", "xmark.circle", "Stop merging automatically", false}},
        // Switched on at the forge although the repository no longer allows it: it can still be switched off.
        {PRState::open,
         false,
         true,
         {false, "Disable Auto-merge", "xmark.circle", "Stop merging automatically", false}},
        {PRState::open,
         false,
         false,
         {false, "Enable Auto-merge", "clock.arrow.circlepath",
          "Auto-merge isn't enabled for this repository", true}},
        {PRState::merged,
         true,
         true,
         {false, "Disable Auto-merge", "xmark.circle", "This pull request is already merged", true}},
        {PRState::closed,
         true,
         false,
         {false, "Enable Auto-merge", "clock.arrow.circlepath", "This pull request is already closed", true}},
    };
    for (const Case& c : cases) {
        PullRequest pr = openPR();
        pr.state = c.state;
        pr.autoMergeAllowed = c.allowed;
        pr.autoMergeEnabled = c.enabled;
        EXPECT_EQ(autoMergeButton(pr, false), c.button) << c.button.help;
    }
    // In flight, the leading flag is set, title and symbol are blank, and only the help says what
    // is going on. The trailing flag stays false, so being busy is not reported as being disabled.
    EXPECT_EQ(autoMergeButton(openPR(), true),
              (ActionButtonContent{true, "", "", "Updating auto-merge…", false}));
}

TEST(PRActionRulesTests, MergeButtonHelpNamesTheMethod) {
    PullRequest pr = openPR();
    EXPECT_EQ(mergeButton(pr, false), (ActionButtonContent{false, "Merge", "arrow.triangle.merge",
                                                           "Merge acme/app#7 using squash", false}));
    // The method is optional. Without one, the help and the confirmation message both fall back to
    // the same phrase about the repository's default, so the sentence still reads properly.
    pr.defaultMergeMethod.reset();
    EXPECT_EQ(mergeButton(pr, false).help, "Merge acme/app#7 using the repository's default method");
    EXPECT_EQ(mergeConfirmationMessage(pr), "Merges “Fix the build” using the repository's default method.");
    pr.defaultMergeMethod = MergeMethod::rebase;
    EXPECT_EQ(mergeMethodPhrase(pr), "rebase");
    pr.defaultMergeMethod = MergeMethod::merge;
    EXPECT_EQ(mergeMethodPhrase(pr), "merge");

    // The disabled button's help is the same sentence that mergeDisabledReason gives for a merged
    // pull request, full stop included. The auto-merge button words this state without the full
    // stop, so the two texts can't be swapped.
    pr.state = PRState::merged;
    EXPECT_EQ(mergeButton(pr, false), (ActionButtonContent{false, "Merge", "arrow.triangle.merge",
                                                           "This pull request is already merged.", true}));
    // The in-flight flag is looked at before the state: the pull request is already merged here,
    // yet the button shows progress and not the reason.
    EXPECT_EQ(mergeButton(pr, true), (ActionButtonContent{true, "", "", "Merging…", false}));
}

TEST(PRActionRulesTests, DialogAndFailureTexts) {
    PullRequest gitlab = openPR();
    // GitLab references join path and number with "!" where GitHub uses "#", and the path may have
    // more than two parts. All the titles below have to carry the complete nested path.
    gitlab.key = PRKey(Forge::gitlab, "gitlab.com", "group/sub/project", 12);
    EXPECT_EQ(mergeConfirmationTitle(gitlab), "Merge group/sub/project!12?");
    EXPECT_EQ(mergeConfirmationMessage(gitlab), "Merges “Fix the build” using squash.");
    EXPECT_EQ(mergeFailureTitle(gitlab), "Couldn't merge group/sub/project!12");
    EXPECT_EQ(removeFailureTitle(gitlab), "Couldn't remove group/sub/project!12");
    // The flag is the direction that was asked for, not the current setting: the same pull request
    // gives "enable" with true and "disable" with false.
    EXPECT_EQ(autoMergeFailureTitle(gitlab, true), "Couldn't enable auto-merge for group/sub/project!12");
    EXPECT_EQ(autoMergeFailureTitle(gitlab, false), "Couldn't disable auto-merge for group/sub/project!12");
}

TEST(PRActionRulesTests, HideAndRemoveButtons) {
    EXPECT_EQ(
        hideOrRemoveButton(false, false),
        (ActionButtonContent{false, "Hide", "eye.slash", "Hide this pull request from the list", false}));
    EXPECT_EQ(
        hideOrRemoveButton(false, true),
        (ActionButtonContent{false, "Unhide", "eye", "Show this pull request in the list again", false}));
    const ActionButtonContent remove{false, "Remove", "person.crop.circle.badge.minus",
                                     "Remove this pull request from Tarnwell and stop watching it", false};
    // When the first flag asks for removal, the hidden flag no longer matters, so both calls give
    // the identical button.
    EXPECT_EQ(hideOrRemoveButton(true, false), remove);
    EXPECT_EQ(hideOrRemoveButton(true, true), remove);
}

// Flattens a menu into its titles so that order and grouping can be compared in one go. Dividers
// become a dash, which keeps them visible in the expected lists; text entries appear by their
// title like the others.
std::vector<std::string> titles(const std::vector<PRContextMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        out.push_back(entry.kind == PRContextMenuEntry::Kind::divider ? "—" : entry.title);
    }
    return out;
}

TEST(PRActionRulesTests, ContextMenuEntries) {
    using Entries = std::vector<std::string>;
    PullRequest pr = openPR();
    // The three flags are, in order: offer removal, currently hidden, auto-merge update in flight.
    EXPECT_EQ(titles(contextMenuEntries(pr, false, false, false)),
              (Entries{"Open in Browser", "Copy URL", "—", "Enable Auto-merge", "—", "Hide"}));
    EXPECT_EQ(titles(contextMenuEntries(pr, false, true, false)),
              (Entries{"Open in Browser", "Copy URL", "—", "Enable Auto-merge", "—", "Unhide"}));
    // Offering removal does more than swap the last entry: the auto-merge entry goes too, along
    // with its divider, so no two dividers end up next to each other.
    EXPECT_EQ(titles(contextMenuEntries(pr, true, false, false)),
              (Entries{"Open in Browser", "Copy URL", "—", "Remove"}));

    // Not allowed: the entry is disabled and the reason follows as text.
    pr.autoMergeAllowed = false;
    const auto entries = contextMenuEntries(pr, false, false, false);
    // The usual six entries plus the explanatory text make seven. The check is fatal because the
    // lines below index into the list, where entry 3 follows Open, Copy and a divider.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_TRUE(entries[3].isDisabled);
    EXPECT_EQ(entries[4], (PRContextMenuEntry{PRContextMenuEntry::Kind::text,
                                              "Auto-merge isn't enabled for this repository",
                                              PRContextMenuEntry::Action::none, false}));

    // In flight the entry is only disabled.
    pr.autoMergeAllowed = true;
    pr.autoMergeEnabled = true;
    const auto updating = contextMenuEntries(pr, false, false, true);
    // The menu entry keeps its title and action during an update, whereas autoMergeButton blanks
    // its title in the same situation.
    EXPECT_EQ(updating[3].title, "Disable Auto-merge");
    EXPECT_EQ(updating[3].action, PRContextMenuEntry::Action::toggleAutoMerge);
    EXPECT_TRUE(updating[3].isDisabled);

    // Once finished, only the two link entries remain, without a trailing divider. Auto-merge is
    // still allowed and enabled here, and removal and hidden are both passed as true, to show that
    // the state overrides them all.
    for (PRState state : {PRState::merged, PRState::closed}) {
        pr.state = state;
        EXPECT_EQ(titles(contextMenuEntries(pr, true, true, false)),
                  (Entries{"Open in Browser", "Copy URL"}));
    }
}

}  // namespace
}  // namespace tarnwell
