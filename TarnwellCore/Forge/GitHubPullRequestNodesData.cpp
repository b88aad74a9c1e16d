/*
 * Decodes the reply to a node lookup, which must carry the viewer, and leaves the node list to the
 * same helper that search pages use.
 */
#include "TarnwellCore/Forge/GitHubPullRequestNodesData.h"

#include "TarnwellCore/Forge/GitHubDecoding.h"

namespace tarnwell {

template <>
github::PullRequestNodesData fromJSON<github::PullRequestNodesData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return github::PullRequestNodesData{r.required<github::ViewerData::Viewer>("viewer"),
                                        github::fragmentNodes<github::PullRequestNode>(r, "nodes")};
}

}  // namespace tarnwell
