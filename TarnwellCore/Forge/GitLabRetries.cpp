/*
 * Matches only command failures whose message mentions complexity, so withComplexitySplit halves
 * its items for no other error.
 */
#include "TarnwellCore/Forge/GitLabRetries.h"

#include "TarnwellCore/Support/Text.h"

namespace tarnwell::gitlab {

bool isComplexityRefusal(const ForgeError& error) {
    const auto* failed = std::get_if<ForgeError::CommandFailed>(&error.errorCase());
    return failed != nullptr && text::containsCaseInsensitive(failed->message, "complexity");
}

}  // namespace tarnwell::gitlab
