#pragma once

#include "TarnwellCore/Forge/CLILocator.h"
#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/WatchError.h"

namespace tarnwell {

// The error for a request on a forge that has no client. When the forge's tool is in none of the places
// `locator` searches, the error says so and names them, so an agent can tell its user what to do;
// otherwise the client is missing for another reason and the error says only that.
WatchError missingClientError(Forge forge, const CLILocator& locator = CLILocator{});

}  // namespace tarnwell
