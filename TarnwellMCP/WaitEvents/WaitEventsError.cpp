/*
 * Builds the errors that keep a wait from starting: each factory composes the full sentence first,
 * then stores the bare parts that equality compares.
 */
#include "TarnwellMCP/WaitEvents/WaitEventsError.h"

#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"

namespace tarnwell::mcp {

WaitEventsError::WaitEventsError(Case errorCase, std::string sentence)
    : Error(std::move(sentence)), case_(errorCase) {}

WaitEventsError WaitEventsError::usage(std::string message) {
    WaitEventsError error(Case::usage, message + "\n" + std::string(WaitEventsOptions::usageLine));
    // Moved only here, because the sentence above is built from the same string.
    error.usageMessage_ = std::move(message);
    return error;
}

WaitEventsError WaitEventsError::unknownWatches(std::vector<std::string> watchIDs) {
    std::string joined;
    for (const auto& id : watchIDs) {
        if (!joined.empty()) joined += ", ";
        joined += id;
    }
    WaitEventsError error(Case::unknownWatches, "Tarnwell has no watch " + joined +
                                                    ". Call list_watches for the current watch ids.");
    // The joined text is finished by now, so the list can be moved.
    error.watchIDs_ = std::move(watchIDs);
    return error;
}

}  // namespace tarnwell::mcp
