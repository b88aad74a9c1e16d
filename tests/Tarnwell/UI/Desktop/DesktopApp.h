#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "DesktopSession.h"
#include "Tarnwell/AppModel/AppModel.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "support/UITest.h"
#include "tests/support/FakeForgeClient.h"

namespace tarnwell::ui::test {

// The real app model and list store in a temporary data directory with one GitHub source whose forge is an
// in-memory fake holding three open pull requests, refreshed once before the test starts.
class DesktopAppTest : public DesktopTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    static PullRequest makePR(std::int64_t number);
    std::filesystem::path dataDirectory() const { return directory.path() / "Tarnwell"; }

    TemporaryDirectory directory;
    std::shared_ptr<FakeForgeClient> forge = std::make_shared<FakeForgeClient>();
    std::shared_ptr<AppModel> model;
    std::vector<PullRequest> open;
};

}  // namespace tarnwell::ui::test
