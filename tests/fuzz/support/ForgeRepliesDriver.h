#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"
#include "TarnwellCore/Forge/ForgeClient.h"
#include "tests/fuzz/support/ForgeChecks.h"

namespace tarnwell::fuzz {

// What a forge's replies fuzzer plays: which client reads the tool's output and what it is asked about.
struct ForgeRepliesTarget {
    Forge forge = Forge::github;
    // The host asked when the input's first byte has its top bit clear, and when it is set.
    std::string host;
    std::string otherHost;
    // The source's owner or group, and the project that the keys asked about live in.
    std::string owner;
    std::string project;
    // Node ids of the three pull requests whose activity is asked, of a batch lookup, and of the one merged.
    std::vector<std::string> activityIDs;
    std::vector<std::string> batchIDs;
    std::string actionID;
    // Which listing must hold each key once.
    bool openKeysUnique = false;
    bool closedKeysUnique = false;
    std::function<std::unique_ptr<ForgeClient>(std::shared_ptr<CommandRunner>)> makeClient;
    // Runs after the operation on what the tool printed; `operation` is the input's first byte & 7.
    std::function<void(unsigned operation, const std::string& host, const ScriptedRunner& runner)> afterwards;
};

// One input: its first byte chooses the operation (and the host), the rest is the script of the tool's
// replies (see ScriptedRunner). Whatever the tool prints, an operation returns or throws ForgeError, never
// anything else. What it returns holds only pull requests of the target's forge on the host asked, each
// surviving its file form (see checkPullRequest); closed ones are finished, closed at or after the time
// asked and in closing order; a batch looked up by id holds only open ones unless closed ones were asked
// for; activity is keyed by the pull requests asked for and survives its file form.
void runForgeReplies(const ForgeRepliesTarget& target, const std::uint8_t* data, std::size_t size);

}  // namespace tarnwell::fuzz
