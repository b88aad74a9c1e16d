#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "DesktopSession.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "support/UITest.h"
#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"

namespace tarnwell::ui::test {

// The app model over a fake forge holding three open pull requests, refreshed once before the test starts.
class DesktopAppTest : public DesktopTest, protected FakeForgeAppModel {
  protected:
    void SetUp() override;
    void TearDown() override;

    static PullRequest makePR(std::int64_t number);

    std::vector<PullRequest> open;
};

}  // namespace tarnwell::ui::test
