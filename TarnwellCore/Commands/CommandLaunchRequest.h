#pragma once

#include <string>
#include <vector>

namespace tarnwell {

// What the command supervisor asks a launcher to start. The child gets the app's environment as it is at
// the moment of the launch, so the request carries none.
struct CommandLaunchRequest {
    // Used as given: no search of PATH.
    std::string executable;
    // The arguments after the program name.
    std::vector<std::string> arguments;
    std::string workingDirectory;
    // Standard error starts at /dev/null instead of the output pipe; the program points it back itself
    // once it is past what it should not say (a shell's start-up complaints).
    bool discardsStartupErrors = false;

    friend bool operator==(const CommandLaunchRequest&, const CommandLaunchRequest&) = default;
};

}  // namespace tarnwell
