#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"
#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell::fuzz {

// Plays a forge's command-line tool from the input: the replies are the input's parts between 0x1E bytes,
// handed out one per call in order. A part that starts with "!" is a run that exited with status 1, its
// error output up to the first 0x1F and its standard output after it; any other part is the standard
// output of a run that exited with 0. Calls past the last part fail with status 1 and no output.
class ScriptedRunner final : public CommandRunner {
  public:
    explicit ScriptedRunner(std::string_view script);
    CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput, std::stop_token stopToken) override;
    // The standard outputs of the script, for checks on the decoders alone.
    std::vector<std::string> outputs() const;

  private:
    mutable std::mutex mutex_;
    std::deque<CommandResult> replies_;
    std::vector<std::string> outputs_;
};

// A pull request as a forge client hands it out: its key names the forge and the normalised host it was
// asked on, its dates are finite, and its file form reads back to an equal record that writes the same text.
void checkPullRequest(const PullRequest& pr, Forge forge, std::string_view host, std::string_view what);

// Activity survives its file form the same way; comment dates are finite.
void checkActivity(const PRActivity& activity, std::string_view what);

}  // namespace tarnwell::fuzz
