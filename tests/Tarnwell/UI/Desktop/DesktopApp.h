#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "DesktopSession.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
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

// The main window over that model, shown on the screen, and its pull request list.
class MainWindowDesktopTest : public DesktopAppTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<MainWindow> window;
    PRListView* list = nullptr;
};

}  // namespace tarnwell::ui::test
