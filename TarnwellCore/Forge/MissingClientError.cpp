/*
 * Looks up the forge's tool: if found, noClient results, otherwise cliNotFound with the searched
 * paths.
 */
#include "TarnwellCore/Forge/MissingClientError.h"

namespace tarnwell {

WatchError missingClientError(Forge forge, const CLILocator& locator) {
    if (locator.locate(cliName(forge))) return WatchError::noClient(forge);
    return WatchError::cliNotFound(forge, locator.searchPaths);
}

}  // namespace tarnwell
