#pragma once

#include "TarnwellCore/Model/WatchChange.h"
#include "TarnwellCore/Support/Broadcaster.h"

namespace tarnwell {

// The watch engine's change stream: every committed change goes to each subscriber's own unbounded
// channel, in commit order.
using WatchChangeBroadcaster = Broadcaster<WatchChange>;

}  // namespace tarnwell
