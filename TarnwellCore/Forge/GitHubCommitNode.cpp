/*
 * Decodes a commit node from JSON in three nested steps: the node's reader asks for the commit,
 * whose reader in turn asks for the check roll-up.
 */
#include "TarnwellCore/Forge/GitHubCommitNode.h"

namespace tarnwell {

namespace gh = github;

// Nested shapes first: each must be declared before a reader asks for it.

template <>
gh::CommitNode::Rollup fromJSON<gh::CommitNode::Rollup>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::CommitNode::Rollup{r.required<std::string>("state")};
}

template <>
gh::CommitNode::Commit fromJSON<gh::CommitNode::Commit>(const JSONValue& value, DateStyle style) {
    // Both members are optional, so a commit whose roll-up is null still decodes, while a roll-up
    // that is present must carry a state.
    JSONObjectReader r(value, style);
    return gh::CommitNode::Commit{r.optional<std::string>("oid"),
                                  r.optional<gh::CommitNode::Rollup>("statusCheckRollup")};
}

template <>
gh::CommitNode fromJSON<gh::CommitNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::CommitNode{r.required<gh::CommitNode::Commit>("commit")};
}

}  // namespace tarnwell
