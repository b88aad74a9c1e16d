#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/Commands/CommandLaunchRequest.h"

namespace tarnwell {

// The user's shell as the password database records it; nullopt when there is no entry or it names none.
std::optional<std::string> userShellFromPasswordDatabase();

// The shell that runs registered commands: "SHELL" of `environment` when present and not empty, else
// `passwordDatabaseShell`, else /bin/sh, which every Linux system has.
std::string loginShell(const std::map<std::string, std::string>& environment,
                       const std::optional<std::string>& passwordDatabaseShell);

// The script a login shell runs for `commandLine`, for the shells it knows (the POSIX family, zsh and
// fish); any other shell gets the command line unchanged. The script first says, with the line
// `beginMarker`, that the shell is past its start-up files and begins the command. Job control is switched
// off so the command's jobs stay in the one process group that stops end; shells that would ignore
// SIGTERM while running a command in an interactive session are told to take the default action (zsh)
// or to exit with 143 (the others). bash, ksh and mksh run the command in a subshell, which is not
// interactive: there they say nothing of their own (job numbers of background jobs, "logout", a failed
// terminal reset after a child ended by a signal), and the command's standard error goes to the output.
std::string shellPrefixedScript(std::string_view commandLine, std::string_view shell,
                                std::string_view beginMarker);

// How `shell` runs `commandLine` in `workingDirectory`: as an interactive login shell, so the user's
// profile and rc files set up PATH and the like, but without a terminal, so without job control. The
// POSIX shells and zsh also get job control switched off on their command line, before they start:
// otherwise their first words are a complaint about the missing terminal. bash and mksh complain all the
// same, so their own standard error stays on /dev/null, and only the command's goes to the output; what the
// start-up files write to standard output is kept. fish without a terminal type warns at every start, so
// it gets "dumb" when the app has none. The request's begin marker is fresh for every request.
CommandLaunchRequest loginShellRequest(const std::string& shell, std::string_view commandLine,
                                       const std::string& workingDirectory);

}  // namespace tarnwell
