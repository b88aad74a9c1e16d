#pragma once

#include <string>
#include <vector>

namespace tarnwell {

// What the command supervisor asks a launcher to start. The child gets the app's environment as it is at
// the moment of the launch, so the request carries no environment of its own, only fallbacks.
struct CommandLaunchRequest {
    // Used as given: no search of PATH.
    std::string executable;
    // The arguments after the program name.
    std::vector<std::string> arguments;
    std::string workingDirectory;
    // Standard error starts at /dev/null instead of the output pipe; the program points it back itself
    // once it is past what it should not say (a shell's start-up complaints).
    bool discardsStartupErrors = false;
    // The bytes the program writes to its output just before it runs the command proper, once it is past
    // its own start-up. The launched command takes them out of the output and says from then on that the
    // command has begun. Empty: the program says nothing of the kind.
    std::string beginMarker{};
    // "NAME=value" entries the child gets when the app's environment at the launch has no NAME or an
    // empty one (a shell that complains at every start without a terminal type).
    std::vector<std::string> environmentFallbacks{};

    friend bool operator==(const CommandLaunchRequest&, const CommandLaunchRequest&) = default;
};

}  // namespace tarnwell
