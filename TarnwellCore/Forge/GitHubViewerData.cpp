/*
 * Decodes the signed-in user's login; the reader for Viewer stands apart so that the node lookup,
 * which also returns a viewer, can use it.
 */
#include "TarnwellCore/Forge/GitHubViewerData.h"

namespace tarnwell {

template <>
github::ViewerData::Viewer fromJSON<github::ViewerData::Viewer>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return github::ViewerData::Viewer{r.required<std::string>("login")};
}

template <>
github::ViewerData fromJSON<github::ViewerData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return github::ViewerData{r.required<github::ViewerData::Viewer>("viewer")};
}

}  // namespace tarnwell
