/*
 * Decodes the activity reply, keeping an empty slot for each skipped node so that positions still
 * match the reply.
 */
#include "TarnwellCore/Forge/GitHubNodesData.h"

#include "TarnwellCore/Forge/GitHubDecoding.h"

namespace tarnwell {

template <>
github::NodesData fromJSON<github::NodesData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return github::NodesData{github::fragmentNodes<github::ActivityNode>(r, "nodes")};
}

}  // namespace tarnwell
