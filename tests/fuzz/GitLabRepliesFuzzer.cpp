// What `glab` prints, read by the GitLab client: the input's first byte chooses the operation (and the
// host), the rest is the script of glab's replies (see ScriptedRunner). Whatever glab prints, an operation
// returns or throws ForgeError, never anything else, also through the retries without optional fields and
// the halving of too complex batches. What it returns holds only merge requests of GitLab on the host
// asked, each surviving its file form (see checkPullRequest); closed ones are finished, closed at or after
// the time asked, each once and in closing order; a batch looked up by id holds only open ones unless
// closed ones were asked for; activity is keyed by the merge requests asked for and survives its file
// form.

#include <memory>
#include <string>

#include "TarnwellCore/Forge/GitLabClient.h"
#include "tests/fuzz/support/ForgeRepliesDriver.h"

using namespace tarnwell;

namespace {

const fuzz::ForgeRepliesTarget target{
    .forge = Forge::gitlab,
    .host = "gitlab.com",
    .otherHost = "GitLab.Example.org:8443",
    .owner = "group/sub",
    .project = "group/sub/project",
    .activityIDs = {"gid://gitlab/MergeRequest/11", "gid://gitlab/MergeRequest/12", "gid://gitlab/MergeRequest/13"},
    .batchIDs = {"gid://gitlab/MergeRequest/11", "gid://gitlab/MergeRequest/12", "gid://gitlab/MergeRequest/13"},
    .actionID = "gid://gitlab/MergeRequest/17",
    .openKeysUnique = false,
    .closedKeysUnique = true,
    .makeClient = [](std::shared_ptr<CommandRunner> runner) -> std::unique_ptr<ForgeClient> {
        return std::make_unique<GitLabClient>("/usr/bin/glab", std::move(runner));
    },
    .afterwards = nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::runForgeReplies(target, data, size);
    return 0;
}
